// Running a Debian tool (mtools, dosfstools) as a child process with an
// argument vector: what the caller gives it and what comes back.
#pragma once

#include <cstddef>
#include <string>

// What the tool wrote on standard error is kept up to this many bytes, so
// that a message can quote it; the rest is read and dropped.
constexpr std::size_t TOOL_COMPLAINT_MAX = 4096;
// Standard output captured in memory is kept up to this many bytes (a
// directory listing of a floppy is far smaller); the rest is dropped.
constexpr std::size_t TOOL_OUTPUT_MAX = 1 << 20;

enum class ToolOutcome {
  Exited,       // ran and exited; code is its exit status
  Signalled,    // ended by a signal; code is the signal number
  NotFound,     // no such program on PATH (code is ENOENT): the package is missing
  CannotStart,  // found but could not be started; code is the errno
};

struct ToolCall {
  const char* const* argv = nullptr;  // argv[0] names the program, looked up on PATH; null-ended
  const char* const* envp = nullptr;  // the child's whole environment, null-ended; null: ours
  int stdin_fd = -1;                  // -1: /dev/null, so a tool never waits on the terminal
  int stdout_fd = -1;                 // -1: captured into ToolResult::output
  // A descriptor the tool gets as its descriptor CHILD_PASSED_FD, so that it
  // reaches the file kelvor holds by the path "/dev/fd/3" rather than by a
  // name it might read otherwise; -1 for none.
  int pass_fd = -1;
};

// The descriptor number a passed descriptor has in a child (a tool, tosk).
constexpr int CHILD_PASSED_FD = 3;

struct ToolResult {
  ToolOutcome outcome = ToolOutcome::CannotStart;
  int code = 0;
  std::string output;     // standard output, when it was captured
  std::string complaint;  // standard error, at most TOOL_COMPLAINT_MAX bytes
};
