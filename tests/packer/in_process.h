// Running kelvor's code inside the test process: a fresh current directory,
// console output captured, the end of the process turned into an exception,
// and every module put back to its start before and after each test. Every
// in-process suite of kelvor derives its fixture from InProcessTest.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "e2e.h"
#include "options.h"
#include "pack/pack.h"
#include "pack/tree_source.h"
#include "platform/platform.h"
#include "set/run_guard.h"
#include "set/volume.h"

// Thrown where the program would end the process.
struct RunEnded {
  int status;
};

// What the code under test printed during the current test, on standard
// output and (detail lines) on standard error.
inline std::string printed_output;
inline std::string printed_errors;

// The volumes of the packing run under way (null when none), for hooks that
// fail a call on its volume or work file.
inline const VolumeWriter* packing_volumes = nullptr;
inline int PackingVolumeHandle() {
  return packing_volumes ? packing_volumes->handle : -1;
}
inline int PackingWorkHandle() {
  return packing_volumes ? packing_volumes->work_handle : -1;
}

class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    printed_output.clear();
    printed_errors.clear();
    platform.print = [](const char* text, std::size_t n) { printed_output.append(text, n); };
    platform.print_error = [](const char* text, std::size_t n) { printed_errors.append(text, n); };
    platform.print_bytes = [](const char* text, std::size_t n) { printed_output.append(text, n); };
    // The end of the process gives up the run lock with its descriptors.
    platform.exit_process = [](int status) {
      ReleaseRunLock();
      throw RunEnded{status};
    };
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    ResetAll();
  }

  // Runs a piece of kelvor (PackOptions, UnpackVolume, ...) and gives the
  // status it ended the process with, or EXIT_DONE when it returned.
  template <typename Run>
  static int RunToEnd(Run&& run) {
    try {
      run();
      return EXIT_DONE;
    } catch (const RunEnded& ended) {
      return ended.status;
    }
  }

  // Packs as "kelvor c" with the options set in the test: the run made from
  // them, on the test's platform, through the packing driver.
  static void PackOptions() {
    PackRun run = MakePackRun(options, platform);
    packing_volumes = &run.volumes;
    PackItems(run);
    packing_volumes = nullptr;
  }

  e2e::TempDir dir_;

 private:
  static void ResetAll() {
    ReleaseRunLock();  // a run that ended the "process" keeps it
    packing_volumes = nullptr;
    ResetOptions();
    ResetPlatform();
    ResetTreeSource();
  }

  std::filesystem::path saved_cwd_;
};
