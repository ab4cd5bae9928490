// A restore stopped by a signal (Ctrl-C, kill, a closed session): d says so,
// ends tosk and waits for it, and leaves no file of its own behind (the
// output being written, its work file, the lock files of the current and
// the target directory); x likewise removes what it was writing and its
// lock. Files restored whole before stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "trees.h"

namespace {

using e2e::DataKind;

// A kelvor beside a stand-in tosk that writes a little of the output,
// leaves its process id in "started" and then waits to be ended: the run
// is stopped while it waits for its child, whatever the machine's speed.
class RestoreStoppedWhileToskRuns : public ::testing::TestWithParam<int> {};

TEST_P(RestoreStoppedWhileToskRuns, SaysSoEndsTheChildAndLeavesNothingOfItsOwn) {
  const int signal_number = GetParam();
  e2e::TempDir dir, logs;
  const std::string work = dir / "work";
  std::filesystem::create_directory(work);
  trees::WriteTree(work,
                   {{"A", "A!", DataKind::Text, 3000, 1}, {"B", "B", DataKind::Text, 3000, 2}});
  ASSERT_EQ(e2e::Kelvor(work, {"c", "LIST.TXT", "/e"}).status, 0);

  std::filesystem::create_directory(dir / "bin");
  std::filesystem::copy_file(e2e::kKelvor, dir / "bin/kelvor");
  // tosk d _ OUTPUT ...: the output is its third argument.
  e2e::WriteFile(dir / "bin/tosk",
                 "#!/bin/sh\nprintf partial > \"$3\"\necho $$ > started\nexec sleep 600\n");
  std::filesystem::permissions(dir / "bin/tosk", std::filesystem::perms::owner_all);

  e2e::Background run;
  run.Start({dir / "bin/kelvor", "d", "VOLARC.0", "-C", "out", "/e"}, work, logs / "log");
  ASSERT_TRUE(run.WaitForFile(work + "/started")) << e2e::ReadFile(logs / "log");
  // The file appears before its number is in it.
  std::string pid_text;
  while (pid_text.find('\n') == std::string::npos) pid_text = e2e::ReadFile(work + "/started");
  const pid_t child = std::stoi(pid_text);
  run.Signal(signal_number);
  ASSERT_EQ(run.Wait(), 128 + signal_number) << e2e::ReadFile(logs / "log");

  const std::string log = e2e::ReadFile(logs / "log");
  EXPECT_EQ(e2e::CountOf(log, "Stopped (signal " + std::to_string(signal_number) + ").\n"), 1)
      << log;
  EXPECT_EQ(kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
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
