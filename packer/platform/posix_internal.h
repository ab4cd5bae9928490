// The POSIX entries of the platform table, shared between the files of the
// platform layer only.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "platform.h"

CommandStatus PosixRunCommand(const Command& command);
void PosixPrint(const char* text, std::size_t n);
void PosixPrintError(const char* text, std::size_t n);
bool PosixKeyPressed();
int PosixReadKey();
// Forgets the terminal state so that the next poll looks at it afresh.
void ResetKeyboard();
// Fills the directory-relative entries of the table.
void SetPosixAtEntries();
// Fills the path entries of the table (directory listing, new files, rename).
void SetPosixPathEntries();
