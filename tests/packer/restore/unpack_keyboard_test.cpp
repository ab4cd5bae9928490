// The unpacking run in this process with the keyboard replaced: ESC between
// entries stops the run, leaving the entries before it whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "e2e.h"
#include "expected_text.h"
#include "in_process.h"
#include "options.h"
#include "platform/platform.h"
#include "restore/unpack.h"
#include "set/volume.h"
#include "test_volumes.h"

using testvol::MakeEntry;

namespace {

int key_polls;
std::string& printed = printed_output;

class UnpackKeyboard : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    key_polls = 0;
    english = 0;
    options.volume = "VOL.0";
    // The second entry's poll finds a lone ESC.
    platform.key_pressed = [] { return ++key_polls == 2; };
    platform.read_key = [] { return 27; };
  }
};

TEST_F(UnpackKeyboard, EscBetweenEntriesStopsWithEarlierEntriesWhole) {
  e2e::WriteFile("VOL.0", MakeEntry("one!", "first") + MakeEntry("two!", "second") +
                              MakeEntry("three!", "third"));
  e2e::WriteFile("_", "work file of this set");
  EXPECT_EQ(RunToEnd([] { UnpackVolume(RestoreRunFrom(options, platform)); }), EXIT_STOPPED);
  EXPECT_EQ(printed, UnpackingLine("ONE") + "\nArr\x88t demand\x82 (ESC).\n");
  EXPECT_EQ(e2e::ReadFile("ONE"), "first");
  // Nothing of the entry being looked at when ESC came; the work file was
  // not touched by this run and stays.
  EXPECT_EQ(e2e::ListDir("."), (std::vector<std::string>{"ONE", "VOL.0", "_"}));
}

TEST_F(UnpackKeyboard, OtherKeysAreDiscarded) {
  platform.read_key = []() -> int { return 'x'; };
  e2e::WriteFile("VOL.0", MakeEntry("one!", "first") + MakeEntry("two!", "second"));
  UnpackVolume(RestoreRunFrom(options, platform));
  EXPECT_EQ(printed, UnpackingLine("ONE") + UnpackingLine("TWO"));
  EXPECT_EQ(e2e::ReadFile("TWO"), "second");
  EXPECT_EQ(key_polls, 2);  // once per entry
}

}  // namespace
