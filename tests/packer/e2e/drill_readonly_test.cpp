// Fault drills on the built programs: volumes that cannot be written because
// the file is read-only, the file system is mounted read-only or the
// directory does not exist, and restoring into a read-only directory. Run as
// root, permission bits stop nothing, so a read-only file is made immutable
// (or the test says why it cannot be).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "drill_support.h"
#include "e2e.h"

namespace {

constexpr int FAILED = 2;

// A file this process cannot write: mode 0444 for an ordinary user, the
// immutable flag for root. Undone on destruction so that the file can be
// removed.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : path_(path) {
    if (geteuid() != 0) {
      ok_ = chmod(path.c_str(), 0444) == 0;
      return;
    }
    ok_ = SetImmutable(true);
    if (!ok_) why_ = std::string("cannot set the immutable flag: ") + std::strerror(errno);
  }
  ~ReadOnlyFile() {
    if (ok_ && geteuid() == 0) SetImmutable(false);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  bool SetImmutable(bool on) {
    int fd = open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    int error = errno;
    close(fd);
    errno = error;
    return done;
  }
  std::string path_;
  bool ok_ = false;
  std::string why_;
};

// An existing read-only volume of an older set, the first or a later one of
// the new set: it cannot be moved aside, so the run names it and fails
// before any volume is written, and the old volume keeps its bytes.
TEST(DrillReadOnly, ExistingVolumeReadOnly) {
  e2e::TempDir clean;
  drill::MakeSources(clean.path(), 12, 3000);
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "list", "/m4000"}, e2e::InDir(clean.path())).status, 0);
  std::vector<std::string> clean_volumes = testvol::ReadVolumes(clean.path(), "VOLARC");
  ASSERT_GE(clean_volumes.size(), 3u);

  for (int locked : {0, 1}) {
    SCOPED_TRACE(locked);
    e2e::TempDir dir;
    drill::MakeSources(dir.path(), 12, 3000);
    std::string volume = "VOLARC." + std::to_string(locked);
    e2e::WriteFile(dir / volume, "volume of an older set");
    ReadOnlyFile read_only(dir / volume);
    if (!read_only.ok()) GTEST_SKIP() << read_only.why();
    drill::Snapshot sources = drill::TakeSnapshot(dir / "SRC");
    e2e::RunResult r =
        e2e::Run({e2e::kKelvor, "c", "list", "/m4000", "/e"}, e2e::InDir(dir.path()));
    EXPECT_EQ(r.status, FAILED) << r.out;
    std::string reason = geteuid() == 0 ? "Operation not permitted" : "Permission denied";
    EXPECT_NE(r.out.find("\nError: cannot write " + volume + " (" + reason + ")\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(e2e::ReadFile(dir / volume), "volume of an older set");
    EXPECT_EQ(testvol::CountVolumes(dir.path(), "VOLARC"), 1);
    EXPECT_EQ(drill::TakeSnapshot(dir / "SRC"), sources);
  }
}

// Volumes where none can be created: a read-only file system, a directory
// that does not exist.
TEST(DrillReadOnly, VolumeCannotBeCreated) {
  e2e::TempDir dir;
  drill::MakeSources(dir.path(), 4, 3000);
  drill::Snapshot before = drill::TakeSnapshot(dir.path());
  e2e::RunResult r = e2e::Run({e2e::kKelvor, "c", "list", "nodir/V", "/e"}, e2e::InDir(dir.path()));
  EXPECT_EQ(r.status, FAILED) << r.out;
  EXPECT_NE(r.out.find("\nError: cannot write nodir/V.0 (No such file or directory)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(drill::TakeSnapshot(dir.path()), before);

  drill::TinyTmpfs ro(dir / "ro", "1m");
  if (!ro.mounted() || !ro.MakeReadOnly()) GTEST_SKIP() << "cannot mount a read-only tmpfs here";
  r = e2e::Run({e2e::kKelvor, "c", "list", "ro/V", "/e"}, e2e::InDir(dir.path()));
  EXPECT_EQ(r.status, FAILED) << r.out;
  EXPECT_NE(r.out.find("\nError: cannot write ro/V.0 (Read-only file system)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(drill::TakeSnapshot(dir.path()), before);
}

// Restoring into a directory on a read-only file system.
TEST(DrillReadOnly, RestoreIntoReadOnlyDirectory) {
  e2e::TempDir packed, dir;
  drill::MakeSources(packed.path(), 4, 3000);
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "list"}, e2e::InDir(packed.path())).status, 0);
  drill::TinyTmpfs ro(dir / "ro", "1m");
  if (!ro.mounted() || !ro.MakeReadOnly()) GTEST_SKIP() << "cannot mount a read-only tmpfs here";
  e2e::RunResult r =
      e2e::Run({e2e::kKelvor, "d", packed / "VOLARC.0", "/e"}, e2e::InDir(dir / "ro"));
  EXPECT_EQ(r.status, FAILED) << r.out;
  EXPECT_NE(r.out.find("(Read-only file system)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(e2e::ListDir(dir / "ro").empty());
}

}  // namespace
