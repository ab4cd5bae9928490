// What a packing run leaves behind when it is stopped or cannot go on, and
// what it says: a stop signal while tosk runs (one line, the child ended,
// the work file and the run lock removed, the volume whole), tosk's work
// file on a full disk, the temporaries of a killed -j run (removed by the
// next run, a user's files never), threads that cannot start (fewer
// workers, or none, before anything is written), a file gone since the check (named with the
// cause), and the manifest, whose digests are of the bytes packed even
// when the file changes right after it was read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codec.h"
#include "e2e.h"
#include "in_process.h"
#include "messages.h"
#include "options.h"
#include "pack/pack.h"
#include "pack/pack_manifest.h"
#include "platform/platform.h"
#include "set/digest.h"
#include "set/manifest.h"
#include "set/volume.h"
#include "test_volumes.h"
#include "trees.h"
#include "waiting_child.h"

namespace {

using e2e::DataKind;
using trees::TreeFile;

std::string DigestOf(const std::string& data) {
  Sha256 sha;
  sha.Update(data.data(), data.size());
  return DigestHex(sha.Finish());
}

std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& name : e2e::ListDir(dir)) {
    if (name.rfind("_.j", 0) == 0) found.push_back(name);
  }
  return found;
}

// Stopped while tosk (a stand-in that waits, waiting_child.h) runs.
class StoppedWhileToskRuns : public ::testing::TestWithParam<int> {};

TEST_P(StoppedWhileToskRuns, SaysSoEndsTheChildAndLeavesWholeEntries) {
  const int signal_number = GetParam();
  e2e::TempDir dir, logs;
  const std::string kelvor = waiting_child::InstallWithTosk(dir);
  std::filesystem::create_directory(dir / "work");
  const std::string work = dir / "work";
  trees::WriteTree(work,
                   {{"A", "A!", DataKind::Text, 3000, 1}, {"B", "B", DataKind::Text, 3000, 2}});

  e2e::Background run;
  run.Start({kelvor, "c", "LIST.TXT", "/e"}, work, logs / "log");
  ASSERT_TRUE(run.WaitForFile(work + "/_.lock")) << e2e::ReadFile(logs / "log");
  ASSERT_NO_FATAL_FAILURE(waiting_child::StopWhileItRuns(run, work, signal_number, logs / "log"));
  EXPECT_FALSE(e2e::Exists(work + "/_"));
  EXPECT_FALSE(e2e::Exists(work + "/_.lock"));
  std::vector<testvol::VolumeEntry> entries = testvol::ReadEntries(work);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "A!");
  EXPECT_EQ(entries[0].data, e2e::ReadFile(work + "/A"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedWhileToskRuns, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

// Stopped while the images are made (a waiting stand-in for mformat, after
// the volumes are packed): the run says so, ends the tool and leaves no
// lock and no image half made; the volume not yet in an image stays. The
// stop comes from the test once the tool runs, or from the tool itself as
// it starts, before the run may have noted it: the run holds stop signals
// until its child is noted, so that the child is ended either way.
class StoppedWhileImagesAreMade : public ::testing::TestWithParam<bool> {};

TEST_P(StoppedWhileImagesAreMade, SaysSoEndsTheToolAndLeavesNoLockNorHalfImage) {
  const bool tool_stops_the_run = GetParam();
  e2e::TempDir dir, logs;
  std::filesystem::create_directory(dir / "bin");
  if (tool_stops_the_run) {
    waiting_child::WriteSelfStoppingProgram(dir / "bin/mformat", SIGTERM);
  } else {
    waiting_child::WriteWaitingProgram(dir / "bin/mformat", false);
  }
  const std::string work = dir / "work";
  std::filesystem::create_directory(work);
  trees::WriteTree(work, {{"A", "A", DataKind::Text, 3000, 1}});

  e2e::Background run;
  run.Start({e2e::kKelvor, "c", "LIST.TXT", "DISKS", "--disk", "360", "--image", "/e"}, work,
            logs / "log", {"PATH=" + (dir / "bin") + ":/usr/bin:/bin"});
  ASSERT_NO_FATAL_FAILURE(
      waiting_child::StopWhileItRuns(run, work, SIGTERM, logs / "log", tool_stops_the_run));
  std::vector<std::string> left = e2e::ListDir(work);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"A", "DISKS.0", "LIST.TXT", "started"}));
}

INSTANTIATE_TEST_SUITE_P(Stoppers, StoppedWhileImagesAreMade, ::testing::Bool());

// tosk's work file on a full disk (tosk run by a stand-in beside kelvor
// that gives it /dev/full for "_"): tosk names the file and the cause on
// standard error under its own "??? _" line, kelvor names the item and
// tosk's status, and the run ends with the volume whole.
TEST(PackDiskFull, ToskSaysTheDiskIsFullNamingTheWorkFile) {
  e2e::TempDir dir;
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::copy_file(e2e::kKelvor, dir / "bin/kelvor");
  e2e::WriteFile(dir / "bin/tosk",
                 "#!/bin/sh\nexec '" + e2e::kTosk + "' \"$1\" \"$2\" /dev/full \"$4\" \"$5\"\n");
  std::filesystem::permissions(dir / "bin/tosk", std::filesystem::perms::owner_all);
  std::filesystem::create_directory(dir / "work");
  const std::string work = dir / "work";
  trees::WriteTree(work,
                   {{"A", "A!", DataKind::Text, 3000, 1}, {"B", "B", DataKind::Random, 200000, 2}});
  e2e::RunResult r = e2e::Run({dir / "bin/kelvor", "c", "LIST.TXT", "/e"}, e2e::InDir(work));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("??? _\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("tosk: _: " + std::string(std::strerror(ENOSPC)) + "\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("kelvor: B: tosk ended with status 2\n"), std::string::npos) << r.err;
  EXPECT_FALSE(e2e::Exists(work + "/_"));
  std::vector<testvol::VolumeEntry> entries = testvol::ReadEntries(work);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "A!");
}

// A -j run killed outright leaves its temporaries; the next run in the
// directory removes them, and only them: a user's files named like them,
// or holding the same bytes under another name, stay.
TEST(PackLeftovers, TemporariesOfAKilledRunGoWithTheNextRun) {
  e2e::TempDir dir, logs;
  std::vector<TreeFile> files;
  for (int i = 1; i <= 4; ++i) {
    std::string name = "BIG" + std::to_string(i);
    files.push_back({name, name, DataKind::Random, 300000, static_cast<std::uint32_t>(i)});
  }
  trees::WriteTree(dir.path(), files);
  {
    e2e::Background run;
    run.Start({e2e::kKelvor, "c", "LIST.TXT", "-j", "2"}, dir.path(), logs / "log",
              {"KELVOR_SPILL_BYTES=50000"});
    ASSERT_TRUE(run.WaitForFile(dir / "_.j1")) << e2e::ReadFile(logs / "log");
    // Killed once the temporary holds more than its first bytes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::filesystem::file_size(dir / "_.j1") < 4096 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.KillGroup();
  }
  // A worker's temporary is made, then marked: one killed between the two
  // steps is left empty, not marked, and so is never taken for the run's.
  std::vector<std::string> left;
  std::vector<std::string> expected_after = {"_.j", "_.j77", "_.jx"};
  for (const std::string& name : Temporaries(dir.path())) {
    bool is_marked = e2e::ReadFile(dir / name).rfind("kelvor -j temporary\n", 0) == 0;
    (is_marked ? left : expected_after).push_back(name);
  }
  ASSERT_FALSE(left.empty());
  std::sort(expected_after.begin(), expected_after.end());
  const std::string marked = e2e::ReadFile(dir / "_.j1");
  e2e::WriteFile(dir / "_.j77", "mine");
  e2e::WriteFile(dir / "_.jx", marked);
  e2e::WriteFile(dir / "_.j", marked);

  e2e::RunResult again = e2e::Kelvor(dir.path(), {"c", "LIST.TXT", "/e"});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.err.find(": " + std::to_string(left.size()) +
                           " temporary file(s) of a killed run removed\n"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(Temporaries(dir.path()), expected_after);
  EXPECT_EQ(e2e::ReadFile(dir / "_.j77"), "mine");
  EXPECT_EQ(e2e::ReadFile(dir / "_.jx"), marked);
}

class PackStopInProcess : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    options.script = "LIST.TXT";
  }
  void Fresh(const std::vector<TreeFile>& files, int jobs) {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::filesystem::remove_all(entry.path());
    }
    ResetVolumes();
    ResetOptions();
    options.script = "LIST.TXT";
    options.jobs = jobs;
    printed_output.clear();
    printed_errors.clear();
    trees::WriteTree(".", files);
  }
};

// A stop signal taken in the middle of an entry's bytes (the handler's
// work done where the fourth write to the volume, B's data, has half gone
// out): the volume is cut back to A's entry, the work file and the locks go,
// that of the volumes' own directory too when it is another one.
TEST_F(PackStopInProcess, AStopInsideAnEntryCutsTheVolumeBackToWholeEntries) {
  static int volume_writes;
  static bool (*real_write)(FileHandle, const void*, std::size_t);
  real_write = platform.write;
  struct Case {
    const char* volumes;  // the directory the volumes go into
    int jobs;
  };
  for (const auto& [volumes, jobs] :
       {Case{".", JOBS_NOT_GIVEN}, Case{".", 2}, Case{"OUT", JOBS_NOT_GIVEN}, Case{"OUT", 2}}) {
    SCOPED_TRACE(std::string(volumes) + " jobs " + std::to_string(jobs));
    Fresh({{"A", "A!", DataKind::Text, 1000, 1}, {"B", "B!", DataKind::Random, 6000, 2}}, jobs);
    std::filesystem::create_directory(volumes);
    options.base_name = std::string(volumes) + "/VOLARC";
    volume_writes = 0;
    platform.write = [](FileHandle fd, const void* data, std::size_t n) {
      if (fd != volume_handle || ++volume_writes < 4) return real_write(fd, data, n);
      (void)real_write(fd, data, n / 2);
      EndStoppedRun(SIGTERM);
      throw RunEnded{128 + SIGTERM};
    };
    EXPECT_EQ(RunToEnd(PackOptions), 128 + SIGTERM);
    platform.write = real_write;
    std::vector<testvol::VolumeEntry> entries = testvol::ReadEntries(volumes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "A!");
    EXPECT_EQ(entries[0].data, e2e::ReadFile("A"));
    EXPECT_FALSE(e2e::Exists("_"));
    EXPECT_FALSE(e2e::Exists("_.lock"));
    EXPECT_FALSE(e2e::Exists(std::string(volumes) + "/_.lock"));
  }
}

// Threads the system refuses (RLIMIT_NPROC, no room for a stack): the run
// packs with those that started, or on this thread alone, says so, and the
// volumes are those of a run with every thread. Nothing is written before.
TEST_F(PackStopInProcess, ThreadsThatCannotStartLeaveFewerWorkers) {
  const std::vector<TreeFile> files = {{"A", "A", DataKind::Text, 9000, 1},
                                       {"B", "B!", DataKind::Binary, 4000, 2},
                                       {"C", "C", DataKind::Runs, 120000, 3},
                                       {"D", "D", DataKind::Zeros, 0, 4}};
  e2e::TempDir reference;
  trees::WriteTree(reference.path(), files);
  e2e::RunResult all = e2e::Kelvor(reference.path(), {"c", "LIST.TXT", "/m5000"});
  ASSERT_EQ(all.status, 0) << all.err;

  struct Case {
    int jobs;
    int allowed;
  };
  static int allowed, started;
  static bool volume_there;
  static PlatformThread* (*real_start)(void (*)(void*), void*);
  real_start = platform.start_thread;
  for (Case c : {Case{2, 0}, Case{3, 1}}) {
    SCOPED_TRACE(c.jobs);
    Fresh(files, c.jobs);
    options.capacity = 5000;
    allowed = c.allowed;
    started = 0;
    volume_there = false;
    platform.start_thread = [](void (*work)(void*), void* context) -> PlatformThread* {
      volume_there = volume_there || std::filesystem::exists("VOLARC.0");
      if (started == allowed) {
        errno = EAGAIN;
        return nullptr;
      }
      ++started;
      return real_start(work, context);
    };
    ASSERT_EQ(RunToEnd(PackOptions), EXIT_DONE) << printed_output << printed_errors;
    EXPECT_FALSE(volume_there);
    std::string reason =
        FormatText(ReasonText(Reason::FewerThreads), std::to_string(c.allowed).c_str(),
                   std::to_string(c.jobs).c_str(), std::strerror(EAGAIN));
    EXPECT_NE(printed_errors.find("kelvor: -j: " + reason + "\n"), std::string::npos)
        << printed_errors;
    EXPECT_EQ(testvol::ReadVolumes(".", "VOLARC"),
              testvol::ReadVolumes(reference.path(), "VOLARC"));
  }
}

// The same on the real program, whose threads the system refuses: each
// thread's stack is taken as large as the stack limit (1 GB here), more
// than the address space allows (512 MB), while the program itself fits.
TEST(PackThreadsRefused, TheRunGoesOnWithoutThem) {
#ifdef PROGRAMS_SANITIZED
  GTEST_SKIP() << "a sanitized program reserves more address space than ulimit -v leaves";
#endif
  e2e::TempDir dir, reference;
  const std::vector<TreeFile> files = {{"A", "A", DataKind::Text, 60000, 1},
                                       {"B", "B!", DataKind::Binary, 4000, 2},
                                       {"C", "C", DataKind::Runs, 30000, 3}};
  trees::WriteTree(dir.path(), files);
  trees::WriteTree(reference.path(), files);
  e2e::RunResult limited =
      e2e::Run({"/bin/sh", "-c", "ulimit -s 1048576 && ulimit -v 524288 && exec \"$0\" \"$@\"",
                e2e::kKelvor, "c", "LIST.TXT", "-j", "2", "/e"},
               e2e::InDir(dir.path()));
  ASSERT_EQ(limited.status, 0) << limited.out << limited.err;
  EXPECT_NE(limited.err.find("kelvor: -j: 0 of 2 threads started ("), std::string::npos)
      << limited.err;
  e2e::RunResult all = e2e::Kelvor(reference.path(), {"c", "LIST.TXT", "-j", "2", "/e"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(limited.out, all.out);
  EXPECT_EQ(testvol::ReadVolumes(dir.path(), "VOLARC"),
            testvol::ReadVolumes(reference.path(), "VOLARC"));
}

// A file removed after the check, before its turn: the run names it and
// the cause, with -j as without, stored or compressed.
TEST_F(PackStopInProcess, AFileGoneSinceTheCheckIsNamedWithTheCause) {
  struct Case {
    const char* item;
    int jobs;
  };
  static FileHandle (*real_open_at)(FileHandle, const char*, OpenHow);
  static int opens_of_b;  // the check's open first, then the packing's
  real_open_at = platform.open_at;
  for (Case c : {Case{"B!", 2}, Case{"B", 2}, Case{"B!", JOBS_NOT_GIVEN}}) {
    SCOPED_TRACE(std::string(c.item) + " " + std::to_string(c.jobs));
    Fresh({{"A", "A!", DataKind::Text, 1000, 1}, {"B", c.item, DataKind::Text, 1000, 2}}, c.jobs);
    opens_of_b = 0;
    platform.open_at = [](FileHandle dirfd, const char* name, OpenHow how) -> FileHandle {
      if (how == OpenHow::Source && std::string(name) == "B" && ++opens_of_b > 1) {
        errno = ENOENT;
        return -1;
      }
      return real_open_at(dirfd, name, how);
    };
    EXPECT_EQ(RunToEnd(PackOptions), EXIT_FAILED);
    EXPECT_NE(printed_output.find(MessageText(Message::CommandFailed)), std::string::npos)
        << printed_output;
    std::string cause = FormatText(ReasonText(Reason::FileUnreadable), std::strerror(ENOENT));
    EXPECT_NE(printed_errors.find("kelvor: B: " + cause + "\n"), std::string::npos)
        << printed_errors;
  }
}

// The file changes right after it was read for packing (after tosk ended,
// or once the run's own read of it is closed): the manifest holds the
// digest of what was packed, so that testing the set finds it whole.
TEST_F(PackStopInProcess, TheManifestHoldsTheDigestOfTheBytesPacked) {
  struct Case {
    const char* item;
    int jobs;
  };
  static std::atomic<int> source_fd;
  static std::atomic<int> opens_of_a;  // the check's open first, then the packing's
  static FileHandle (*real_open_at)(FileHandle, const char*, OpenHow);
  static bool (*real_close)(FileHandle);
  static CommandResult (*real_run_command)(const Command&);
  real_open_at = platform.open_at;
  real_close = platform.close;
  real_run_command = platform.run_command;
  const std::string original = e2e::MakeData(DataKind::Text, 20000, 1);
  for (Case c :
       {Case{"A", JOBS_NOT_GIVEN}, Case{"A!", JOBS_NOT_GIVEN}, Case{"A", 2}, Case{"A!", 2}}) {
    SCOPED_TRACE(std::string(c.item) + " " + std::to_string(c.jobs));
    Fresh({{"A", c.item, DataKind::Text, 20000, 1}}, c.jobs);
    options.manifest = true;
    StartPackManifest(true);
    source_fd = -1;
    opens_of_a = 0;
    platform.open_at = [](FileHandle dirfd, const char* name, OpenHow how) -> FileHandle {
      int fd = real_open_at(dirfd, name, how);
      if (how == OpenHow::Source && std::string(name) == "A" && ++opens_of_a > 1) source_fd = fd;
      return fd;
    };
    platform.close = [](FileHandle fd) {
      bool closed = real_close(fd);
      int open_source = fd;
      if (fd >= 0 && source_fd.compare_exchange_strong(open_source, -1)) {
        e2e::WriteFile("A", "changed");
      }
      return closed;
    };
    // tosk itself: the built one, not looked for beside the test program.
    platform.run_command = [](const Command& command) -> CommandResult {
      if (std::string(command.verb) != "tosk") return real_run_command(command);
      std::vector<std::string> argv = {e2e::kTosk};
      for (const char* arg : command.args) {
        if (arg) argv.emplace_back(arg);
      }
      e2e::RunResult r = e2e::Run(argv);
      e2e::WriteFile("A", "changed");
      return r.status == 0 ? CommandStatus::Done : CommandStatus::Failed;
    };
    ASSERT_EQ(RunToEnd(PackOptions), EXIT_DONE) << printed_output << printed_errors;
    ASSERT_EQ(e2e::ReadFile("A"), "changed");
    EXPECT_EQ(e2e::ReadFile("VOLARC.sha256"), DigestOf(original) + "  A\n");
    e2e::RunResult test = e2e::Kelvor(dir_.path(), {"t", "VOLARC.0"});
    EXPECT_EQ(test.status, 0) << test.out << test.err;
  }
}

}  // namespace
