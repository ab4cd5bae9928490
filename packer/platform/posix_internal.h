// The POSIX entries of the platform table, shared between the files of the
// platform layer only.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform.h"

CommandResult PosixRunCommand(const Command& command);
void PosixPrint(const char* text, std::size_t n);
void PosixPrintError(const char* text, std::size_t n);
void PosixPrintBytes(const char* text, std::size_t n);
bool PosixKeyPressed();
int PosixReadKey();
// Forgets the terminal state so that the next poll looks at it afresh.
void ResetKeyboard();
// Fills the directory-relative entries of a table.
void SetPosixAtEntries(Platform& table);
// The tosk to run (LocateTosk), looked up at the first call and kept for
// the run; empty when there is none.
const std::string& ToskProgram();
// Looks tosk up again at the next call: after a start failed, and between
// tests.
void ForgetToskProgram();

// The child being waited for, 0 for none: a stop signal ends it and waits
// for it before the files it may write are removed (EndStoppedRun).
void SetChildEndedOnStop(pid_t pid);

// What a handle holds, read and made in the platform layer only.
struct PlatformHandles {
  static constexpr int Number(FileHandle handle) { return handle.number_; }
  static constexpr FileHandle Of(int number) {
    FileHandle handle;
    handle.number_ = number;
    return handle;
  }
};

// The kind of a system error number, and the number that stands for a kind.
ErrorKind KindOfNumber(int number);
int NumberOfKind(ErrorKind kind);
// The cause of the last failed call on this thread, as errno tells it.
Error PosixLastError();
// Standard output as a file's bytes: all n, or false with errno set.
bool PosixWriteOutput(const void* buffer, std::size_t n);
