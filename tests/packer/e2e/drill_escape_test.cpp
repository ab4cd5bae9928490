// Fault drills on the built programs: ESC typed on the terminal in the middle
// of packing and of unpacking. The run stops with the stop status between
// two files, leaving only whole entries and whole restored files, and puts
// the terminal back into the mode it found.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "drill_support.h"
#include "e2e.h"

namespace {

constexpr int STOPPED = 3;
// The stop message of an English run as the terminal shows it: its output
// processing turns each "\n" into "\r\n".
constexpr const char* STOPPED_ON_TERMINAL = "\r\nStopped (ESC).\r\n";

// ESC ends the run with the stop status and message, and the terminal is
// back in its usual mode.
void SendEscAndExpectStop(e2e::Background& run) {
  run.Send("\x1b");
  EXPECT_EQ(run.Wait(), STOPPED) << run.output();
  EXPECT_TRUE(e2e::EndsWith(run.output(), STOPPED_ON_TERMINAL)) << run.output();
  termios mode = run.TerminalMode();
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_TRUE(mode.c_lflag & ECHO);
}

TEST(DrillEscape, EscWhilePacking) {
  e2e::TempDir dir;
  drill::SourceSet set = drill::MakeSources(dir.path(), 300, 3000);
  drill::Snapshot sources = drill::TakeSnapshot(dir / "SRC");
  e2e::Background run;
  run.StartOnTerminal({e2e::kKelvor, "c", "list", "/m20000", "/e"}, dir.path());
  // Well into the run: tosk has reported on some files.
  ASSERT_TRUE(run.WaitForOutput("Next file...")) << run.output();
  SendEscAndExpectStop(run);

  // Every volume holds whole entries, fewer than the set; each stored
  // entry's bytes are its file's.
  std::size_t entries = 0;
  for (const std::string& volume : testvol::ReadVolumes(dir.path(), "VOLARC")) {
    testvol::Parsed parsed = testvol::ParseVolume(volume);
    EXPECT_TRUE(parsed.whole()) << parsed.fault;
    for (const testvol::VolumeEntry& entry : parsed.entries) {
      ++entries;
      if (entry.name.back() == '!' && entry.flags == 0) {
        std::string name = entry.name.substr(0, entry.name.size() - 1);
        EXPECT_EQ(entry.data, e2e::ReadFile(dir / "SRC/APP/" + name)) << name;
      }
    }
  }
  EXPECT_GT(entries, 0u);
  EXPECT_LT(entries, set.names.size());
  EXPECT_EQ(drill::TakeSnapshot(dir / "SRC"), sources);
}

TEST(DrillEscape, EscWhileUnpacking) {
  e2e::TempDir packed, dir;
  drill::SourceSet set = drill::MakeSources(packed.path(), 300, 3000);
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "list"}, e2e::InDir(packed.path())).status, 0);
  e2e::Background run;
  run.StartOnTerminal({e2e::kKelvor, "d", packed / "VOLARC.0", "/e"}, dir.path());
  ASSERT_TRUE(run.WaitForOutput("\nUnpacking F8.DAT")) << run.output();
  SendEscAndExpectStop(run);

  // What was restored is whole; the rest was not started.
  drill::Snapshot restored = drill::TakeSnapshot(dir.path());
  EXPECT_GT(restored.size(), 0u);
  EXPECT_LT(restored.size(), set.names.size());
  for (const auto& [name, state] : restored) {
    EXPECT_EQ(state.bytes, e2e::ReadFile(packed / "SRC/APP/" + name)) << name;
  }
}

}  // namespace
