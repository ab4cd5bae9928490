// Helpers for end-to-end tests: each scenario runs the built programs in a
// fresh temporary directory and looks at exit status, output bytes and the
// files left behind. Programs run to their end (Run) or in the background,
// to be killed or driven through a pseudo-terminal (Background).
#pragma once

#include <sys/types.h>
#include <termios.h>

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

// The built kelvor with args, run in dir with env's entries on top of ours.
RunResult Kelvor(const std::string& dir, std::vector<std::string> args,
                 std::vector<std::string> env = {});

// The compressed stream of data, made by the built tosk in a scratch
// directory (a failure fails the test).
std::string ToskStream(const std::string& data);

// A program started in the background in its own process group, with
// LC_ALL=C; killed with its group when the object goes.
class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();

  // Output (both streams) goes to the file log; standard input is /dev/null;
  // env's entries over ours.
  void Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log,
             const std::vector<std::string>& env = {});
  // On the slave side of a fresh pseudo-terminal that is its controlling
  // terminal, as at a console; the test reads and writes the master side.
  void StartOnTerminal(const std::vector<std::string>& argv, const std::string& cwd);

  // Collects terminal output until it holds text or the time runs out.
  bool WaitForOutput(const std::string& text, int timeout_ms = 20000);
  // Types bytes on the terminal.
  void Send(const std::string& bytes);
  // The terminal's current mode, as the program has set it or left it.
  termios TerminalMode();
  // Waits until path exists or the program ends; whether it exists.
  bool WaitForFile(const std::string& path, int timeout_ms = 20000);
  // Waits until some process holds path locked (flock), without touching
  // the lock, or the program ends; whether it is held.
  bool WaitForLock(const std::string& path, int timeout_ms = 20000);
  // Opens the FIFO path for writing once a reader has it open, never
  // blocking: -1 when the program ends or the time runs out first.
  int OpenFifoForWriting(const std::string& path, int timeout_ms = 20000);
  // Sends a signal to the program alone.
  void Signal(int signal_number);
  bool Running();
  // Kills the whole process group at once, as a power cut or a closed
  // session would, and waits for the program; its wait status.
  int KillGroup();
  // The exit status (128 + signal number for a signal) within the time
  // given; -1 when it did not end.
  int Wait(int timeout_ms = 60000);
  // What the program wrote on the terminal so far.
  const std::string& output() const { return output_; }

 private:
  void Drain();
  // Takes the program's wait status when it has ended; whether it has.
  bool Reaped();

  pid_t pid_ = -1;
  int status_ = 0;  // wait status once reaped
  int master_ = -1;
  std::string output_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
bool Exists(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);

// Whether text ends with tail; how often part stands in text; text with
// every occurrence of part taken out.
bool EndsWith(const std::string& text, const std::string& tail);
int CountOf(const std::string& text, const std::string& part);
std::string Without(const std::string& text, const std::string& part);

// Deterministic test data of a given kind and size.
enum class DataKind { Zeros, Random, Text, Binary, Runs };
std::string MakeData(DataKind kind, std::size_t size, std::uint32_t seed = 1);

// Standard error without the packing run's closing summary line ("kelvor:
// N files, N volumes, ..."), for tests whose subject is the lines before it.
inline std::string WithoutPackSummary(const std::string& err) {
  std::size_t start = err.rfind("kelvor: ", err.empty() ? 0 : err.size() - 1);
  if (start == std::string::npos || err.find(" volume(s), ", start) == std::string::npos) {
    return err;
  }
  return err.substr(0, start);
}

}  // namespace e2e
