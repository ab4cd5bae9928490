// Stand-ins for the children kelvor waits for (tosk, an mtools program)
// that leave their process id in "started" and then wait to be ended: a
// run is stopped while it waits for its child, whatever the machine's
// speed.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "e2e.h"

namespace waiting_child {

// Writes the stand-in at path; with writes_output it first writes a little
// of its third argument (tosk's output: the work file when packing, the
// restored file when restoring).
inline void WriteWaitingProgram(const std::string& path, bool writes_output) {
  e2e::WriteFile(path, std::string("#!/bin/sh\n") +
                           (writes_output ? "printf partial > \"$3\"\n" : "") +
                           "echo $$ > started\nexec sleep 600\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The same stand-in that, once its process id is noted, stops the run that
// started it with signal_number itself: the stop comes at the first moment
// the child runs, whether or not the run has noted the child by then.
inline void WriteSelfStoppingProgram(const std::string& path, int signal_number) {
  e2e::WriteFile(path, "#!/bin/sh\necho $$ > started\nkill -" + std::to_string(signal_number) +
                           " $PPID\nexec sleep 600\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Puts a copy of kelvor and a waiting tosk into dir/bin; the kelvor to run.
inline std::string InstallWithTosk(const e2e::TempDir& dir) {
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::copy_file(e2e::kKelvor, dir / "bin/kelvor");
  WriteWaitingProgram(dir / "bin/tosk", true);
  return dir / "bin/kelvor";
}

// Waits until a stand-in runs in the directory work, then stops the run
// with signal_number and checks that the run said so once, ended by that
// signal and ended the child before it did.
// With signal_sent, the stand-in sent the signal itself.
inline void StopWhileItRuns(e2e::Background& run, const std::string& work, int signal_number,
                            const std::string& log, bool signal_sent = false) {
  ASSERT_TRUE(run.WaitForFile(work + "/started")) << e2e::ReadFile(log);
  // The file appears before its number is in it.
  std::string pid_text;
  while (pid_text.find('\n') == std::string::npos) pid_text = e2e::ReadFile(work + "/started");
  const pid_t child = std::stoi(pid_text);
  if (!signal_sent) run.Signal(signal_number);
  ASSERT_EQ(run.Wait(), 128 + signal_number) << e2e::ReadFile(log);
  const std::string text = e2e::ReadFile(log);
  EXPECT_EQ(e2e::CountOf(text, "\nStopped (signal " + std::to_string(signal_number) + ").\n"), 1)
      << text;
  // Waited for by the run before it ended: no longer there.
  EXPECT_EQ(kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace waiting_child
