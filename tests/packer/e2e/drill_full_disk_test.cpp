// Fault drills on the built programs: a full disk under tosk's output, under
// a volume being written and under files being restored. Each run must end
// with a message naming what could not be written and a nonzero status,
// leave the sources untouched and leave no file that passes for a whole one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "drill_support.h"
#include "e2e.h"

namespace {

using drill::TinyTmpfs;
using e2e::Background;
using e2e::RunOptions;
using e2e::RunResult;

constexpr int FAILED = 2;  // both programs' status after a failure message

RunOptions In(const std::string& dir) {
  RunOptions options;
  options.cwd = dir;
  return options;
}

// tosk writing either direction into /dev/full: the write error is caught
// (at the latest when the output is flushed and closed).
TEST(DrillFullDisk, ToskOutputToDevFull) {
  e2e::TempDir dir;
  std::string text = e2e::MakeData(e2e::DataKind::Text, 100000);
  e2e::WriteFile(dir / "plain", text);
  ASSERT_EQ(e2e::Run({e2e::kTosk, "e", "plain", "packed"}, In(dir.path())).status, 0);
  drill::Snapshot before = drill::TakeSnapshot(dir.path());
  for (const char* code : {"e", "d"}) {
    SCOPED_TRACE(code);
    const char* source = code[0] == 'e' ? "plain" : "packed";
    RunResult r = e2e::Run({e2e::kTosk, code, source, "/dev/full"}, In(dir.path()));
    EXPECT_EQ(r.status, FAILED) << r.out;
    EXPECT_NE(r.out.find("??? /dev/full\n"), std::string::npos) << r.out;
  }
  // Small outputs too: everything fits the stream's buffer until the close.
  e2e::WriteFile(dir / "tiny", "abc");
  RunResult r = e2e::Run({e2e::kTosk, "e", "tiny", "/dev/full"}, In(dir.path()));
  EXPECT_EQ(r.status, FAILED) << r.out;
  before["tiny"] = drill::TakeSnapshot(dir.path())["tiny"];
  EXPECT_EQ(drill::TakeSnapshot(dir.path()), before);
}

// tosk filling a tiny file system: the half-written destination is removed,
// so no truncated file is left to pass for the result.
TEST(DrillFullDisk, ToskOutputOnTinyFileSystem) {
  e2e::TempDir dir;
  TinyTmpfs tiny(dir / "tiny", "64k");
  if (!tiny.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tiny.error();
  e2e::WriteFile(dir / "noise", e2e::MakeData(e2e::DataKind::Random, 300000));
  drill::Snapshot before = drill::TakeSnapshot(dir.path());
  RunResult r = e2e::Run({e2e::kTosk, "e", "noise", "tiny/out"}, In(dir.path()));
  EXPECT_EQ(r.status, FAILED) << r.out;
  EXPECT_NE(r.out.find("??? tiny/out\n"), std::string::npos) << r.out;
  EXPECT_FALSE(e2e::Exists(dir / "tiny/out"));
  EXPECT_EQ(drill::TakeSnapshot(dir.path()), before);
}

// A link to /dev/full named like the first volume, or a later one: it is
// moved aside with the rest of an earlier set before anything is written,
// so the run goes through and its volumes are exactly those of a clean run
// (a full disk itself is the tiny file system below).
TEST(DrillFullDisk, VolumeLinkedToDevFullIsMovedAside) {
  e2e::TempDir clean;
  drill::MakeSources(clean.path(), 12, 3000);
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "list", "/m4000", "/e"}, In(clean.path())).status, 0);
  std::vector<std::string> clean_volumes = testvol::ReadVolumes(clean.path(), "VOLARC");
  ASSERT_GE(clean_volumes.size(), 3u);

  for (int full : {0, 1, 2}) {
    SCOPED_TRACE(full);
    e2e::TempDir dir;
    drill::MakeSources(dir.path(), 12, 3000);
    std::string volume = "VOLARC." + std::to_string(full);
    ASSERT_EQ(symlink("/dev/full", (dir / volume).c_str()), 0);
    drill::Snapshot sources = drill::TakeSnapshot(dir / "SRC");
    RunResult r = e2e::Run({e2e::kKelvor, "c", "list", "/m4000", "/e"}, In(dir.path()));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(drill::TakeSnapshot(dir / "SRC"), sources);
    EXPECT_EQ(testvol::ReadVolumes(dir.path(), "VOLARC"), clean_volumes);
    struct stat st;
    ASSERT_EQ(lstat((dir / (volume + "~")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// Volumes on a file system that fills up part way through a set: the
// volume that did not fit is removed, the earlier ones are whole and equal
// to a clean run's.
TEST(DrillFullDisk, VolumesOnTinyFileSystem) {
  e2e::TempDir dir;
  TinyTmpfs tiny(dir / "tiny", "48k");
  if (!tiny.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tiny.error();
  drill::MakeSources(dir.path(), 30, 6000);
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "list", "/m20000", "/e"}, In(dir.path())).status, 0);
  std::vector<std::string> clean_volumes = testvol::ReadVolumes(dir.path(), "VOLARC");
  drill::Snapshot sources = drill::TakeSnapshot(dir / "SRC");

  RunResult r = e2e::Run({e2e::kKelvor, "c", "list", "tiny/V", "/m20000", "/e"}, In(dir.path()));
  EXPECT_EQ(r.status, FAILED) << r.out;
  EXPECT_NE(r.out.find("(No space left on device)\n"), std::string::npos) << r.out;
  std::vector<std::string> kept = testvol::ReadVolumes(dir / "tiny", "V");
  ASSERT_LT(kept.size(), clean_volumes.size());
  EXPECT_NE(r.out.find("\nError: cannot write tiny/V." + std::to_string(kept.size())),
            std::string::npos)
      << r.out;
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], clean_volumes[i]) << i;
  EXPECT_EQ(testvol::CountVolumes(dir / "tiny", "V"), static_cast<int>(kept.size()));
  EXPECT_EQ(drill::TakeSnapshot(dir / "SRC"), sources);
}

// Restoring where the target of a compressed entry, of a stored entry, or
// the work file is a link to /dev/full: the link is replaced by the file,
// never written through, and the run goes through (a full disk itself is
// the tiny file system below).
TEST(DrillFullDisk, LinksToDevFullReplacedNotWrittenThrough) {
  e2e::TempDir packed;
  e2e::WriteFile(packed / "LIST.TXT", "SRC/APP/TEXT SRC/APP/COPY!\n");
  std::filesystem::create_directories(packed / "SRC/APP");
  e2e::WriteFile(packed / "SRC/APP/TEXT", e2e::MakeData(e2e::DataKind::Text, 50000));
  e2e::WriteFile(packed / "SRC/APP/COPY", e2e::MakeData(e2e::DataKind::Binary, 50000));
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "list"}, In(packed.path())).status, 0);

  for (const char* link : {"TEXT", "COPY", "_"}) {
    SCOPED_TRACE(link);
    e2e::TempDir dir;
    ASSERT_EQ(symlink("/dev/full", (dir / link).c_str()), 0);
    RunResult r = e2e::Run({e2e::kKelvor, "d", packed / "VOLARC.0", "/e"}, In(dir.path()));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(e2e::ListDir(dir.path()), (std::vector<std::string>{"COPY", "TEXT"}));
    for (const char* name : {"TEXT", "COPY"}) {
      struct stat st;
      ASSERT_EQ(lstat((dir / name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
      EXPECT_EQ(e2e::ReadFile(dir / name), e2e::ReadFile(packed / (std::string("SRC/APP/") + name)))
          << name;
    }
  }
}

// Restoring a set into a tiny file system: the run that runs out of room
// fails, and every file left there is whole.
TEST(DrillFullDisk, RestoreOnTinyFileSystem) {
  e2e::TempDir packed;
  drill::SourceSet set = drill::MakeSources(packed.path(), 24, 8000);
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "list", "/m30000"}, In(packed.path())).status, 0);
  e2e::TempDir dir;
  TinyTmpfs tiny(dir / "tiny", "64k");
  if (!tiny.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tiny.error();

  int status = 0;
  std::string out;
  for (int i = 0; status == 0 && e2e::Exists(packed / "VOLARC." + std::to_string(i)); ++i) {
    RunResult r = e2e::Run({e2e::kKelvor, "d", packed / "VOLARC." + std::to_string(i), "/e"},
                           In(dir / "tiny"));
    status = r.status;
    out = r.out;
  }
  EXPECT_EQ(status, FAILED) << out;
  EXPECT_TRUE(out.find("No space left on device") != std::string::npos ||
              out.find("\nError in TOSK.EXE") != std::string::npos)
      << out;
  for (const auto& [name, state] : drill::TakeSnapshot(dir / "tiny")) {
    if (name == "_") continue;  // a first part waiting for the next volume
    EXPECT_EQ(state.bytes, e2e::ReadFile(packed / "SRC/APP/" + name)) << name;
  }
}

}  // namespace
