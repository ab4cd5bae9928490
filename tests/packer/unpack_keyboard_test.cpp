// The unpacking run in this process with the keyboard replaced: ESC between
// entries stops the run, leaving the entries before it whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "e2e.h"
#include "options.h"
#include "platform/platform.h"
#include "unpack.h"
#include "unpack_fixtures.h"
#include "volume.h"

using namespace unpack_fixtures;

namespace {

struct RunEnded {
  int status;
};

int key_polls;
std::string printed;

class UnpackKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    key_polls = 0;
    printed.clear();
    english = 0;
    archive_name = "VOL.0";
    // The second entry's poll finds a lone ESC.
    platform.key_pressed = [] { return ++key_polls == 2; };
    platform.read_key = [] { return 27; };
    platform.print = [](const char* text, std::size_t n) { printed.append(text, n); };
    platform.exit_process = [](int status) { throw RunEnded{status}; };
  }
  void TearDown() override {
    ResetPlatform();
    ResetOptions();
    ResetVolumes();
    ASSERT_EQ(chdir(saved_cwd_), 0);
  }

  e2e::TempDir dir_;
  char saved_cwd_[4096];
};

TEST_F(UnpackKeyboard, EscBetweenEntriesStopsWithEarlierEntriesWhole) {
  e2e::WriteFile("VOL.0", MakeEntry("one!", "first") + MakeEntry("two!", "second") +
                              MakeEntry("three!", "third"));
  e2e::WriteFile("_", "work file of this set");
  int status = -1;
  try {
    UnpackVolume();
  } catch (const RunEnded& ended) {
    status = ended.status;
  }
  EXPECT_EQ(status, EXIT_STOPPED);
  EXPECT_EQ(printed, UnpackingLine("ONE") + "\nArr\x88t demand\x82 (ESC).\n");
  EXPECT_EQ(e2e::ReadFile("ONE"), "first");
  // Nothing of the entry being looked at when ESC came; the work file was
  // not touched by this run and stays.
  EXPECT_EQ(e2e::ListDir("."), (std::vector<std::string>{"ONE", "VOL.0", "_"}));
  EXPECT_EQ(volume_handle, -1);
}

TEST_F(UnpackKeyboard, OtherKeysAreDiscarded) {
  platform.read_key = []() -> int { return 'x'; };
  e2e::WriteFile("VOL.0", MakeEntry("one!", "first") + MakeEntry("two!", "second"));
  UnpackVolume();
  EXPECT_EQ(printed, UnpackingLine("ONE") + UnpackingLine("TWO"));
  EXPECT_EQ(e2e::ReadFile("TWO"), "second");
  EXPECT_EQ(key_polls, 2);  // once per entry
}

}  // namespace
