// Running kelvor's code inside the test process: a fresh current directory,
// console output captured, the end of the process turned into an exception,
// and every module put back to its start before and after each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "e2e.h"
#include "options.h"
#include "platform/platform.h"
#include "volume.h"

// Thrown where the program would end the process.
struct RunEnded {
  int status;
};

// What the code under test printed during the current test.
inline std::string printed_output;

class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    ResetOptions();
    ResetVolumes();
    printed_output.clear();
    platform.print = [](const char* text, std::size_t n) { printed_output.append(text, n); };
    platform.exit_process = [](int status) { throw RunEnded{status}; };
    ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_cwd_), 0);
    ResetVolumes();
    ResetOptions();
    ResetPlatform();
  }

  e2e::TempDir dir_;

 private:
  char saved_cwd_[4096];
};
