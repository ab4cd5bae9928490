// The console as a value of a run: two consoles in one process keep their
// own language, destination, run file and print entries, whatever the
// other holds and whatever the process-wide language says.
#include <gtest/gtest.h>

#include <string>

#include "messages.h"
#include "platform/platform.h"

namespace {

std::string first_out, first_error, second_out, second_error;

Platform RecordingPlatform(void (*print)(const char*, std::size_t),
                           void (*print_error)(const char*, std::size_t)) {
  Platform table = PosixPlatform();
  table.print = print;
  table.print_error = print_error;
  return table;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first_out.clear();
    first_error.clear();
    second_out.clear();
    second_error.clear();
    saved_english_ = english;
  }
  void TearDown() override { english = saved_english_; }

  Platform first_platform_ =
      RecordingPlatform([](const char* t, std::size_t n) { first_out.append(t, n); },
                        [](const char* t, std::size_t n) { first_error.append(t, n); });
  Platform second_platform_ =
      RecordingPlatform([](const char* t, std::size_t n) { second_out.append(t, n); },
                        [](const char* t, std::size_t n) { second_error.append(t, n); });
  RunFile first_file_, second_file_;
  int saved_english_ = 0;
};

TEST_F(ConsoleTest, EachConsolePrintsInItsLanguageWhereItSays) {
  english = 1;  // the process-wide flag is no console's language
  Console french{&first_platform_, false, false, &first_file_};
  Console to_error{&second_platform_, true, true, &second_file_};
  PrintMessage(french, Message::CommandFailed);
  PrintMessage(to_error, Message::CommandFailed);
  PrintText(to_error, "X");
  EXPECT_EQ(first_out, "\nErreur dans TOSK.EXE");
  EXPECT_EQ(first_error, "");
  EXPECT_EQ(second_out, "");
  EXPECT_EQ(second_error,
            "\nError in TOSK.EXE"
            "X");
  // Detail lines go to standard error whatever the messages do.
  PrintDetail(french, "A.TXT", ReasonText(french, Reason::OutOfMemory));
  EXPECT_EQ(first_error, "kelvor: A.TXT: m\x82moire insuffisante\n");
}

TEST_F(ConsoleTest, OutOfMemoryLineNamesItsOwnRunFile) {
  Console first{&first_platform_, false, false, &first_file_};
  Console second{&second_platform_, true, false, &second_file_};
  Console without{&second_platform_, true, false, nullptr};
  SetRunFile(first, "FIRST.DAT");
  SetRunFile(second, HostText{"dir/second.bin"});
  SetRunFile(without, "IGNORED");  // no run file: nothing kept
  PrintOutOfMemory(first);
  PrintOutOfMemory(second);
  EXPECT_EQ(first_error, "kelvor: FIRST.DAT: m\x82moire insuffisante\n");
  EXPECT_EQ(second_error, "kelvor: dir/second.bin: out of memory\n");
  second_error.clear();
  PrintOutOfMemory(without);
  EXPECT_EQ(second_error, "kelvor: kelvor: out of memory\n");
  // A name longer than the buffer is cut, never written past it.
  std::string long_name(RUN_FILE_MAX + 50, 'N');
  SetRunFile(first, long_name.c_str());
  first_error.clear();
  PrintOutOfMemory(first);
  EXPECT_EQ(first_error,
            "kelvor: " + std::string(RUN_FILE_MAX - 1, 'N') + ": m\x82moire insuffisante\n");
}

}  // namespace
