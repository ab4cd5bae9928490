// The unpacking run in this process with one operating-system call failing
// through the platform table: a run that cannot make the record of a split
// file's first part ends with a message naming the record and the cause,
// and takes the part away rather than leave it looking like a whole file.
// Without /dev/fd, tosk is given its output's path instead of the held file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "expected_text.h"
#include "format/names.h"
#include "in_process.h"
#include "platform/platform.h"
#include "restore/unpack.h"
#include "test_volumes.h"

namespace {

using testvol::MakeEntry;

class UnpackPlatformFailure : public InProcessTest {};

// The real entries, for a replacement that fails only some calls; taken at
// the start of each test.
Platform real;

TEST_F(UnpackPlatformFailure, RecordThatCannotBeMadeEndsTheRunAndTakesThePartAway) {
  struct Failure {
    const char* what;
    void (*inject)();
    int error;
  };
  const Failure failures[] = {
      {"sync", [] { platform.sync = [](FileHandle) { return errno = EIO, false; }; }, EIO},
      {"rename",
       [] {
         // Only the record's: the restored files' renames go through.
         platform.rename_at = [](FileHandle from_dir, const char* from, FileHandle to_dir,
                                 const char* to) {
           if (std::strcmp(from, PART_RECORD_NEW) == 0) return errno = ENOSPC, false;
           return real.rename_at(from_dir, from, to_dir, to);
         };
       },
       ENOSPC},
  };
  const Platform fixture = platform;
  real = platform;
  int case_number = 0;
  for (const Failure& failure : failures) {
    for (bool stored : {true, false}) {
      SCOPED_TRACE(std::string(failure.what) + (stored ? ", stored" : ", compressed"));
      // Each case in a directory of its own, with only its one entry failing.
      const std::string dir = "case" + std::to_string(case_number++);
      std::filesystem::create_directory(dir);
      std::filesystem::current_path(dir);
      platform = fixture;
      printed_output.clear();
      failure.inject();
      e2e::WriteFile("VOL.0",
                     MakeEntry("ok!", "fine") +
                         MakeEntry(stored ? "split!" : "split", "first part", testvol::CONTINUES));
      options.volume = "VOL.0";
      EXPECT_EQ(RunToEnd([] { UnpackVolume(RestoreRunFrom(options, platform)); }), EXIT_FAILED);
      EXPECT_TRUE(e2e::EndsWith(printed_output, Expected(Message::CannotWrite, PART_RECORD,
                                                         std::strerror(failure.error))))
          << printed_output;
      // Neither the part (SPLIT or the work file), nor a record, nor its
      // half-made replacement stays.
      EXPECT_EQ(e2e::ListDir("."), (std::vector<std::string>{"OK", "VOL.0"}));
      std::filesystem::current_path("..");
    }
  }
}

// A full disk while an entry is written (every write of more than the
// first entry's four bytes fails): the run ends naming the file being
// written, and neither it nor a temporary of it stays.
TEST_F(UnpackPlatformFailure, FullDiskReportedAndPartialFileRemoved) {
  struct Case {
    const char* what;
    std::string entry;
    const char* named;  // the file the message names
  };
  const std::vector<Case> cases = {
      {"restored file", MakeEntry("full.bin!", std::string(9000, 'f')), "FULL.BIN"},
      {"work file", MakeEntry("full.bin", std::string(9000, 'f')), "_"},
  };
  const Platform fixture = platform;
  real = platform;
  int case_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "full" + std::to_string(case_number++);
    std::filesystem::create_directory(dir);
    std::filesystem::current_path(dir);
    platform = fixture;
    printed_output.clear();
    platform.write = [](FileHandle fd, const void* buffer, std::size_t n) {
      if (n > 4) return errno = ENOSPC, false;
      return real.write(fd, buffer, n);
    };
    e2e::WriteFile("VOL.0", MakeEntry("ok!", "fine") + c.entry);
    options.volume = "VOL.0";
    EXPECT_EQ(RunToEnd([] { UnpackVolume(RestoreRunFrom(options, platform)); }), EXIT_FAILED);
    EXPECT_TRUE(e2e::EndsWith(printed_output,
                              Expected(Message::CannotWrite, c.named, std::strerror(ENOSPC))))
        << printed_output;
    EXPECT_EQ(e2e::ListDir("."), (std::vector<std::string>{"OK", "VOL.0"}));
    EXPECT_EQ(e2e::ReadFile("OK"), "fine");
    std::filesystem::current_path("..");
  }
}

// What tosk is given as its destination: the temporary kelvor holds, as
// /dev/fd/3 of the child, or its path where /dev/fd is missing (a bare
// chroot). Either way the entry is restored.
struct Handed {
  std::string destination;
  bool held_temporary = false;  // the descriptor passed is the temporary's
  int pass_fd = -1;
};
Handed handed;

CommandResult RecordingTosk(const Command& command) {
  handed.destination = command.args[2];
  handed.pass_fd = command.pass_fd;
  struct stat passed, named;
  handed.held_temporary = command.pass_fd >= 0 && fstat(command.pass_fd, &passed) == 0 &&
                          stat("SUB/.FILE.TXT.kelvor-000000", &named) == 0 &&
                          passed.st_ino == named.st_ino && passed.st_dev == named.st_dev;
  std::string out = command.pass_fd >= 0 ? "/dev/fd/" + std::to_string(command.pass_fd)
                                         : std::string(command.args[2]);
  e2e::WriteFile(out, e2e::ReadFile(command.args[1]));
  return CommandStatus::Done;
}

TEST_F(UnpackPlatformFailure, ToskGetsTheHeldTemporaryOrItsPathWithoutDevFd) {
  struct Case {
    const char* what;
    bool (*descriptor_paths)();
    std::string destination;
    bool passed;
  };
  const std::vector<Case> cases = {
      {"/dev/fd usable", [] { return true; }, "/dev/fd/3", true},
      {"/dev/fd missing", [] { return false; }, "SUB/.FILE.TXT.kelvor-000000", false},
  };
  const Platform fixture = platform;
  int case_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = "fd" + std::to_string(case_number++);
    std::filesystem::create_directory(dir);
    std::filesystem::current_path(dir);
    platform = fixture;
    platform.descriptor_paths = c.descriptor_paths;
    platform.run_command = RecordingTosk;
    handed = {};
    e2e::WriteFile("VOL.0", MakeEntry("sub\\file.txt", "plain bytes"));
    options.volume = "VOL.0";
    EXPECT_EQ(RunToEnd([] { UnpackVolume(RestoreRunFrom(options, platform)); }), EXIT_DONE)
        << printed_output;
    EXPECT_EQ(handed.destination, c.destination);
    EXPECT_EQ(handed.pass_fd >= 0, c.passed);
    EXPECT_EQ(handed.held_temporary, c.passed);
    EXPECT_EQ(e2e::ListDir("SUB"), (std::vector<std::string>{"FILE.TXT"}));
    EXPECT_EQ(e2e::ReadFile("SUB/FILE.TXT"), "plain bytes");
    std::filesystem::current_path("..");
  }
}

}  // namespace
