// Packing into a directory other than the current one: two runs started in
// two directories must not write one set at once, so a run also holds the
// lock of the directory its volumes go into. Here the test holds that lock,
// as another run would, and packs from a directory of its own. An image run
// keeps its locks until the images are made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "e2e.h"
#include "installed_tools.h"
#include "set/run_lock.h"

namespace {

struct SharedCase {
  const char* label;
  const char* base;       // as given to kelvor c, from the directory "here"
  bool held;              // the test holds the lock of "shared"
  int status;             // kelvor's exit status
  const char* volume_0;   // the first volume afterwards, or "" for none anywhere
  const char* lock = "";  // the lock file the refusal names
};

void PrintTo(const SharedCase& c, std::ostream* os) {
  *os << c.label;
}

class PackSharedDirectory : public ::testing::TestWithParam<SharedCase> {};

TEST_P(PackSharedDirectory, OneRunWritesASetAtOnce) {
  const SharedCase& c = GetParam();
  e2e::TempDir dir;
  std::filesystem::create_directories(dir / "here");
  std::filesystem::create_directories(dir / "shared");
  std::filesystem::create_directory_symlink("shared", dir / "link");
  e2e::WriteFile(dir / "here/readme", "readme\n");
  e2e::WriteFile(dir / "here/LIST.TXT", "readme!\n");

  int shared_fd = open((dir / "shared").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(shared_fd, 0);
  RunLock other_run;
  if (c.held) {
    ASSERT_EQ(other_run.Take(shared_fd), LockStatus::Taken);
  }

  e2e::RunResult r = e2e::Run({e2e::kKelvor, "c", "list", c.base, "/e"}, e2e::InDir(dir / "here"));
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  if (*c.volume_0) {
    EXPECT_TRUE(e2e::Exists(dir / c.volume_0)) << c.volume_0;
  } else {
    EXPECT_FALSE(e2e::Exists(dir / "shared/VOLARC.0"));
    EXPECT_FALSE(e2e::Exists(dir / "here/VOLARC.0"));
    EXPECT_NE(
        r.out.find(std::string("another kelvor run is working in this directory (") + c.lock + ")"),
        std::string::npos)
        << r.out;
  }
  other_run.Release();
  close(shared_fd);
  // Each run's own lock files go with it.
  EXPECT_FALSE(e2e::Exists(dir / "shared/_.lock"));
  EXPECT_FALSE(e2e::Exists(dir / "here/_.lock"));
}

INSTANTIATE_TEST_SUITE_P(
    Bases, PackSharedDirectory,
    ::testing::Values(
        SharedCase{"Held", "../shared/VOLARC", true, 2, "", "../shared/_.lock"},
        SharedCase{"HeldThroughALink", "../link/VOLARC", true, 2, "", "../link/_.lock"},
        SharedCase{"HeldWithBackslashes", "..\\shared\\VOLARC", true, 2, "", "../shared/_.lock"},
        SharedCase{"Free", "../shared/VOLARC", false, 0, "shared/VOLARC.0"},
        SharedCase{"TheCurrentDirectoryByAPath", "../here/VOLARC", true, 0, "here/VOLARC.0"}),
    [](const ::testing::TestParamInfo<SharedCase>& info) { return std::string(info.param.label); });

// The images are made from the volumes after the packing itself: under the
// same lock, so that a run started meanwhile cannot write the volumes being
// turned into images. Here mformat starts the second run itself.
TEST(PackImagesLocked, ARunStartedWhileTheImagesAreMadeIsRefused) {
  std::string mformat = FindProgram("mformat");
  if (mformat.empty()) GTEST_SKIP() << "mtools is not installed";
  e2e::TempDir dir, bin;
  e2e::WriteFile(dir / "readme", "readme\n");
  e2e::WriteFile(dir / "LIST.TXT", "readme!\n");
  std::string wrapper = bin / "mformat";
  e2e::WriteFile(wrapper,
                 "#!/bin/sh\n"
                 "if [ ! -e second.status ]; then\n"
                 "  '" +
                     e2e::kKelvor +
                     "' c list other /e > second.out 2>&1\n"
                     "  echo $? > second.status\n"
                     "fi\n"
                     "exec '" +
                     mformat + "' \"$@\"\n");
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  e2e::RunOptions options = e2e::InDir(dir.path());
  options.env.push_back("PATH=" + bin.path() + ":" + std::getenv("PATH"));
  e2e::RunResult r =
      e2e::Run({e2e::kKelvor, "c", "list", "disks", "--disk", "360", "--image", "/e"}, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(e2e::Exists(dir / "disks.0.img"));
  ASSERT_TRUE(e2e::Exists(dir / "second.status"));
  EXPECT_EQ(e2e::ReadFile(dir / "second.status"), "2\n");
  EXPECT_NE(
      e2e::ReadFile(dir / "second.out").find("another kelvor run is working in this directory"),
      std::string::npos)
      << e2e::ReadFile(dir / "second.out");
  EXPECT_FALSE(e2e::Exists(dir / "other.0"));
  EXPECT_FALSE(e2e::Exists(dir / "_.lock"));
}

}  // namespace
