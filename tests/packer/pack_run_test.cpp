// The packing run in-process, with the command runner replaced by a fake
// that "compresses" a file into a recognisable work file, and the end of the
// process turned into an exception: volumes byte for byte, and every way a
// run can end early.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "format/names.h"
#include "in_process.h"
#include "messages.h"
#include "options.h"
#include "pack/pack.h"
#include "pack/pack_item.h"
#include "platform/platform.h"
#include "set/volume.h"
#include "test_volumes.h"

namespace {

using testvol::CONTINUATION;
using testvol::CONTINUES;
using testvol::EntryBytes;
using testvol::VolumeEntry;

// What the fake tosk writes for a file: a marker and the file's bytes, so
// that a test sees which file an entry's data came from.
std::string FakeCompressed(const std::string& data) {
  return "Z" + data;
}

std::vector<std::string> commands;
std::string& output = printed_output;
int key_polls = 0;
int esc_at_poll = 0;                     // the poll on which ESC is pressed; 0: never
std::vector<std::string> quiet_paths;    // "succeed" without writing the work file
std::vector<std::string> failing_paths;  // fail with failure_status
CommandStatus failure_status = CommandStatus::Failed;

CommandResult FakeRunCommand(const Command& command) {
  commands.push_back(CommandText(command));
  std::string verb = command.verb;
  if (verb == "del") {
    std::filesystem::remove(command.args[0]);
    return CommandStatus::Done;
  }
  std::string source = verb == "tosk" ? command.args[1] : command.args[0];
  for (const auto& q : quiet_paths) {
    if (q == source) return CommandStatus::Done;
  }
  for (const auto& f : failing_paths) {
    if (f == source) return failure_status;
  }
  if (!e2e::Exists(source)) return failure_status;
  std::string data = e2e::ReadFile(source);
  e2e::WriteFile(WORK_FILE, verb == "tosk" ? FakeCompressed(data) : data);
  return CommandStatus::Done;
}

class PackRun : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    commands.clear();
    key_polls = 0;
    esc_at_poll = 0;
    quiet_paths.clear();
    failing_paths.clear();
    failure_status = CommandStatus::Failed;
    platform.run_command = FakeRunCommand;
    platform.key_pressed = [] { return ++key_polls == esc_at_poll || key_polls == 1; };
    platform.read_key = [] { return key_polls == esc_at_poll ? 27 : 'x'; };
    options.script = "LIST.TXT";
  }

  void File(const std::string& path, const std::string& data) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    e2e::WriteFile(path, data);
  }
  void Script(const std::string& text) { e2e::WriteFile("LIST.TXT", text); }

  // The run's exit status: 0 when the packing returned.
  int Pack() { return RunToEnd(PackOptions); }

  std::vector<std::string> Volumes() { return testvol::ReadVolumes(".", "VOLARC"); }
};

TEST_F(PackRun, SplitsAcrossVolumesByteForByte) {
  const std::string a = e2e::MakeData(e2e::DataKind::Text, 29, 1);    // work file 30
  const std::string b = e2e::MakeData(e2e::DataKind::Random, 30, 2);  // stored, 30
  const std::string c = e2e::MakeData(e2e::DataKind::Binary, 99, 3);  // work file 100
  File("d/e/A", a);
  File("B", b);
  File("x/C", c);
  File("D", "");  // work file 1
  Script("d\\e\\A\r\nB!\r\n\tx/C   D\r\n");
  options.capacity = 60;

  ASSERT_EQ(Pack(), 0) << output;

  // A (overhead 8) takes 38 bytes; B! (overhead 9) gets room 22: 13 data
  // bytes fill volume 0 to 60, 17 follow. C (overhead 8) meets room 34 in
  // volume 1: 26 bytes, and its 74 left overfill volume 2, so D starts 3.
  const std::string wa = FakeCompressed(a), wc = FakeCompressed(c), wd = FakeCompressed("");
  const std::vector<std::string> expected = {
      EntryBytes({0, "A", wa}) + EntryBytes({CONTINUES, "B!", b.substr(0, 13)}),
      EntryBytes({CONTINUATION, "B!", b.substr(13)}) +
          EntryBytes({CONTINUES, "C", wc.substr(0, 26)}),
      EntryBytes({CONTINUATION, "C", wc.substr(26)}),
      EntryBytes({0, "D", wd}),
  };
  EXPECT_EQ(Volumes(), expected);
  EXPECT_EQ(expected[0].size(), 60u);
  EXPECT_EQ(expected[1].size(), 60u);
  EXPECT_EQ(expected[2].size(), 82u);

  const std::vector<std::string> expected_commands = {"del _",    "tosk e d/e/A _", "del _",
                                                      "copy B _", "del _",          "tosk e x/C _",
                                                      "del _",    "tosk e D _",     "del _"};
  EXPECT_EQ(commands, expected_commands);
  EXPECT_EQ(e2e::CountOf(output, MessageText(Message::NextVolume)), 3);
  EXPECT_FALSE(e2e::Exists(WORK_FILE));
}

TEST_F(PackRun, EmptyScriptGivesOneEmptyVolume) {
  for (const char* text : {"", " \r\n\t \n",
                           "\x1A"
                           "A B"}) {
    Script(text);
    commands.clear();
    ResetVolumes();
    ASSERT_EQ(Pack(), 0) << output;
    EXPECT_EQ(Volumes(), std::vector<std::string>{""});
    EXPECT_EQ(commands, std::vector<std::string>{"del _"});
  }
}

TEST_F(PackRun, CapacityZeroGivesAVolumePerFile) {
  File("A", "aaaa");
  File("B", "bbbbbbbb");
  Script("A B!\n");
  options.capacity = 0;
  ASSERT_EQ(Pack(), 0) << output;
  const std::vector<std::string> expected = {"", EntryBytes({0, "A", FakeCompressed("aaaa")}),
                                             EntryBytes({0, "B!", "bbbbbbbb"})};
  EXPECT_EQ(Volumes(), expected);
}

TEST_F(PackRun, FailedCommandEndsTheRunWithEarlierEntriesKept) {
  for (CommandStatus status : {CommandStatus::Failed, CommandStatus::CannotStart}) {
    for (const char* failing : {"BAD", "BAD!"}) {
      ResetVolumes();
      commands.clear();
      output.clear();
      failure_status = status;
      failing_paths = {"BAD"};
      File("A", "first");
      File("BAD", "fails");
      File("C", "never");
      Script(std::string("A ") + failing + " C");
      EXPECT_EQ(Pack(), EXIT_FAILED) << failing;
      EXPECT_NE(output.find(MessageText(Message::CommandFailed)), std::string::npos) << failing;
      EXPECT_EQ(Volumes(), std::vector<std::string>{EntryBytes({0, "A", FakeCompressed("first")})})
          << failing;
      const std::vector<std::string> expected_commands = {
          "del _", "tosk e A _", "del _", failing[3] == '!' ? "copy BAD _" : "tosk e BAD _"};
      EXPECT_EQ(commands, expected_commands);
      // What the failed command left is gone with the run.
      EXPECT_FALSE(e2e::Exists(WORK_FILE));
    }
  }
}

TEST_F(PackRun, CommandThatLeavesNoWorkFileIsAFailure) {
  // The first file's work file would still be there if it were not removed
  // before each command; its bytes must not become the second entry.
  File("A", "first");
  File("B", "second");
  quiet_paths = {"B"};
  Script("A B");
  EXPECT_EQ(Pack(), EXIT_FAILED);
  EXPECT_NE(output.find(MessageText(Message::CommandFailed)), std::string::npos);
  EXPECT_EQ(Volumes(), std::vector<std::string>{EntryBytes({0, "A", FakeCompressed("first")})});
}

TEST_F(PackRun, RefusedNamesWriteNothingAtAll) {
  const std::string long_item = "top/dir/" + std::string(82, 'L');
  const std::string long_stored = std::string(81, 'S') + "!";
  struct Case {
    std::string item;
    Reason reason;
  } cases[] = {
      {long_item, Reason::StoredNameTooLong},
      {long_stored, Reason::StoredNameTooLong},
      {"top/dir/../../x", Reason::StoredNameRefused},
      {"DATA\\", Reason::StoredNameRefused},
  };
  for (const auto& c : cases) {
    ResetVolumes();
    commands.clear();
    output.clear();
    printed_errors.clear();
    File("A", "first");
    Script("A " + c.item + " B");
    File("B", "second");
    EXPECT_EQ(Pack(), EXIT_FAILED) << c.item;
    // The reason's own text, up to the stored name it shows.
    std::string reason = ReasonText(c.reason);
    reason.resize(reason.find('%'));
    EXPECT_NE(printed_errors.find("kelvor: " + c.item + ": " + reason), std::string::npos)
        << printed_errors;
    EXPECT_EQ(Volumes(), std::vector<std::string>{});
    EXPECT_EQ(commands, std::vector<std::string>{}) << c.item;
  }
}

TEST_F(PackRun, EscapeStopsBetweenItems) {
  File("A", "a");
  File("B", "b");
  File("C", "c");
  Script("A B C");
  esc_at_poll = 3;  // the first poll sees another key, which is dropped
  EXPECT_EQ(Pack(), EXIT_STOPPED);
  // The stop message is the last, and only, text of the run.
  EXPECT_EQ(output, "\nArr\x88t demand\x82 (ESC).\n");
  EXPECT_EQ(Volumes(), std::vector<std::string>{EntryBytes({0, "A", FakeCompressed("a")}) +
                                                EntryBytes({0, "B", FakeCompressed("b")})});
}

// The work file's descriptor, for the replaced read and length entries.
ReadResult (*posix_read)(FileHandle, void*, std::size_t);
long long (*posix_file_length)(FileHandle);

// The second read of the work file fails: the entry is cut short in the
// middle of its data, past the first buffer the copy moved.
TEST_F(PackRun, WorkFileReadErrorFailsTheRun) {
  File("A", std::string(3 * ENTRY_COPY_SIZE, 'a'));
  Script("A");
  posix_read = platform.read;
  platform.read = [](FileHandle fd, void* buffer, std::size_t n) -> ReadResult {
    static int reads = 0;
    if (fd == work_handle && ++reads == 2) {
      errno = EIO;
      return -1;
    }
    return posix_read(fd, buffer, n);
  };
  EXPECT_EQ(Pack(), EXIT_FAILED);
  // In the language of the run, as every part of a message is.
  EXPECT_NE(output.find("(lecture du fichier de travail _ : "), std::string::npos) << output;
}

TEST_F(PackRun, WorkFileTooLargeForTheLengthFieldIsRefused) {
  File("A", "a");
  File("HUGE", "h");
  Script("A HUGE");
  posix_file_length = platform.file_length;
  platform.file_length = [](FileHandle fd) -> long long {
    long long n = posix_file_length(fd);
    return n == 2 && commands.back() == "tosk e HUGE _" ? 1LL + INT32_MAX : n;
  };
  EXPECT_EQ(Pack(), EXIT_FAILED);
  EXPECT_NE(output.find("HUGE"), std::string::npos) << output;
  EXPECT_EQ(Volumes(), std::vector<std::string>{EntryBytes({0, "A", FakeCompressed("a")})});
}

bool (*posix_write)(FileHandle, const void*, std::size_t);

TEST_F(PackRun, FullDiskFailsTheRun) {
  File("A", "a");
  File("B", "b");
  Script("A B");
  posix_write = platform.write;
  platform.write = [](FileHandle fd, const void* buffer, std::size_t n) {
    if (fd == volume_handle && commands.back() == "tosk e B _") {
      errno = ENOSPC;
      return false;
    }
    return posix_write(fd, buffer, n);
  };
  EXPECT_EQ(Pack(), EXIT_FAILED);
  EXPECT_NE(output.find("VOLARC.0"), std::string::npos) << output;
}

}  // namespace
