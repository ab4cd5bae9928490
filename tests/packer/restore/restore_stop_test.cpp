// A restore stopped by a signal (Ctrl-C, kill, a closed session): d says so,
// ends tosk and waits for it, and leaves no file of its own behind (the
// output being written, its work file, the lock files of the current and
// the target directory); x likewise removes what it was writing and its
// lock. Files restored whole before stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "trees.h"
#include "waiting_child.h"

namespace {

using e2e::DataKind;

// Stopped while tosk (a stand-in that waits, waiting_child.h) runs.
class RestoreStoppedWhileToskRuns : public ::testing::TestWithParam<int> {};

TEST_P(RestoreStoppedWhileToskRuns, SaysSoEndsTheChildAndLeavesNothingOfItsOwn) {
  const int signal_number = GetParam();
  e2e::TempDir dir, logs;
  const std::string work = dir / "work";
  std::filesystem::create_directory(work);
  trees::WriteTree(work,
                   {{"A", "A!", DataKind::Text, 3000, 1}, {"B", "B", DataKind::Text, 3000, 2}});
  ASSERT_EQ(e2e::Kelvor(work, {"c", "LIST.TXT", "/e"}).status, 0);

  const std::string kelvor = waiting_child::InstallWithTosk(dir);

  e2e::Background run;
  run.Start({kelvor, "d", "VOLARC.0", "-C", "out", "/e"}, work, logs / "log");
  ASSERT_NO_FATAL_FAILURE(waiting_child::StopWhileItRuns(run, work, signal_number, logs / "log"));
  EXPECT_FALSE(e2e::Exists(work + "/_"));
  EXPECT_FALSE(e2e::Exists(work + "/_.lock"));
  // A, restored whole before, stays; of B nothing, under any name.
  EXPECT_EQ(e2e::ListDir(work + "/out"), std::vector<std::string>{"A"});
  EXPECT_EQ(e2e::ReadFile(work + "/out/A"), e2e::ReadFile(work + "/A"));
}

INSTANTIATE_TEST_SUITE_P(Signals, RestoreStoppedWhileToskRuns,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// x stopped while it waits for the rest of a file (its volume a FIFO fed
// half of B's bytes): the file being written and the target's lock go, the
// file restored before stays.
TEST(RestoreStop, XStoppedInsideAFileLeavesNothingOfItsOwn) {
  e2e::TempDir dir, logs;
  trees::WriteTree(
      dir.path(), {{"A", "A!", DataKind::Text, 3000, 1}, {"B", "B!", DataKind::Random, 300000, 2}});
  ASSERT_EQ(e2e::Kelvor(dir.path(), {"c", "LIST.TXT", "/e"}).status, 0);
  const std::string volume = e2e::ReadFile(dir / "VOLARC.0");
  ASSERT_EQ(mkfifo((dir / "PIPE.0").c_str(), 0666), 0);

  e2e::Background run;
  run.Start({e2e::kKelvor, "x", "PIPE.0", "-C", "out", "/e"}, dir.path(), logs / "log");
  int pipe = run.OpenFifoForWriting(dir / "PIPE.0");
  ASSERT_GE(pipe, 0) << e2e::ReadFile(logs / "log");
  ASSERT_EQ(write(pipe, volume.data(), 100000), 100000);
  // B's temporary holds what came; the run waits for more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto writing_b = [&] {
    for (const std::string& name : e2e::ListDir(dir / "out")) {
      if (name.rfind(".B.", 0) == 0) return true;
    }
    return false;
  };
  while (!writing_b() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(writing_b()) << e2e::ReadFile(logs / "log");
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 128 + SIGTERM) << e2e::ReadFile(logs / "log");
  close(pipe);
  EXPECT_EQ(e2e::CountOf(e2e::ReadFile(logs / "log"), "Stopped (signal 15).\n"), 1);
  EXPECT_EQ(e2e::ListDir(dir / "out"), std::vector<std::string>{"A"});
  EXPECT_EQ(e2e::ReadFile(dir / "out/A"), e2e::ReadFile(dir / "A"));
}

}  // namespace
