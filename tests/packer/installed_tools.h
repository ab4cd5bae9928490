// Debian tools (mtools, dosfstools) run by tests as a user would run them,
// apart from kelvor's own code, to check what kelvor made.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e.h"

// A program's path: PATH first, then the system directories, where
// dosfstools keeps fsck.fat.
inline std::string FindProgram(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Runs an installed tool; a missing one fails the test, naming the package.
inline e2e::RunResult RunInstalled(const std::string& name, std::vector<std::string> args) {
  std::string path = FindProgram(name);
  if (path.empty()) {
    ADD_FAILURE() << name << " is not installed (Debian packages mtools and dosfstools)";
    return {};
  }
  args.insert(args.begin(), path);
  e2e::RunOptions options;
  options.env = {"MTOOLS_SKIP_CHECK=1"};
  return e2e::Run(args, options);
}

#define REQUIRE_MTOOLS()                                                             \
  if (FindProgram("mformat").empty()) {                                              \
    GTEST_SKIP() << "mformat not found: these tests need the Debian package mtools"; \
  }
