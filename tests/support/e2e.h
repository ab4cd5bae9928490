// Helpers for end-to-end tests: each scenario runs the built programs in a
// fresh temporary directory and looks at exit status, output bytes and the
// files left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

inline const std::string kTosk = TOSK_PATH;
inline const std::string kKelvor = KELVOR_PATH;

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

struct RunOptions {
  std::string cwd;               // empty: the test's own directory
  std::vector<std::string> env;  // "NAME=value" entries set on top of ours
  std::string input;             // fed to standard input (then closed)
};

// Options that run a program in the given directory.
inline RunOptions InDir(const std::string& dir) {
  RunOptions options;
  options.cwd = dir;
  return options;
}

// Runs argv[0] (a path) with the given arguments, LC_ALL=C unless the
// options set it, and waits for it.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);

// Deterministic test data of a given kind and size.
enum class DataKind { Zeros, Random, Text, Binary, Runs };
std::string MakeData(DataKind kind, std::size_t size, std::uint32_t seed = 1);

}  // namespace e2e
