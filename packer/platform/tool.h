// Running a Debian tool (mtools, dosfstools) as a child process with an
// argument vector: what the caller gives it and what comes back.
#pragma once

#include <cstddef>
#include <string>

#include "contract.h"

// What the tool wrote on standard error is kept up to this many bytes, so
// that a message can quote it; the rest is read and dropped.
constexpr std::size_t TOOL_COMPLAINT_MAX = 4096;
// Standard output captured in memory is kept up to this many bytes (a
// directory listing of a floppy is far smaller); the rest is dropped.
constexpr std::size_t TOOL_OUTPUT_MAX = 1 << 20;

enum class ToolOutcome {
  Exited,       // ran and exited; code is its exit status
  Signalled,    // ended by a signal; code is the signal number
  NotFound,     // no such program on PATH (error NotFound): the package is missing
  CannotStart,  // found but could not be started; error tells why
};

struct ToolCall {
  const char* const* argv = nullptr;  // argv[0] names the program, looked up on PATH; null-ended
  const char* const* envp = nullptr;  // the child's whole environment, null-ended; null: ours
  FileHandle stdin_fd =
      FileHandle::None();  // none: /dev/null, so a tool never waits on the terminal
  FileHandle stdout_fd = FileHandle::None();  // none: captured into ToolResult::output
  // A file the tool gets passed, so that it reaches the file kelvor holds by
  // the name PassedFileName() rather than by a name it might read
  // otherwise; none for none.
  FileHandle pass_fd = FileHandle::None();
};

// The descriptor number a passed descriptor has in a child (a tool, tosk).
constexpr int CHILD_PASSED_FD = 3;

struct ToolResult {
  ToolOutcome outcome = ToolOutcome::CannotStart;
  int code = 0;           // Exited: the exit status; Signalled: the signal number
  std::string output;     // standard output, when it was captured
  std::string complaint;  // standard error, at most TOOL_COMPLAINT_MAX bytes
  Error error = {};       // NotFound, CannotStart: the cause (transition: code holds its number)

  bool Succeeded() const { return outcome == ToolOutcome::Exited && code == 0; }
};
