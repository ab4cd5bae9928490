// Stored names from a volume: whether one may be restored, and the host path
// it is restored to. A volume never writes outside the current directory.
#pragma once

#include <cstddef>

#include "volume.h"

// A stored name converted to a host path: backslashes become "/", code page
// 437 bytes from 0x80 on become UTF-8 (at most three bytes each).
constexpr std::size_t HOST_NAME_MAX_SIZE = 3 * NAME_FIELD_MAX + 1;

// True when the stored name (upper-cased, without "!") names a file below
// the current directory: not absolute, no drive or colon, no empty, "." or
// ".." component (backslash and slash both separate), no control bytes, and
// not the work file itself.
bool IsSafeName(const char* name);

// IsSafeName, and not the part record that keeps a split file's first part
// between two runs: what an entry may be restored to.
bool IsRestorableName(const char* name);

// Writes the host path of a stored name into host (HOST_NAME_MAX_SIZE bytes).
void HostName(const char* name, char* host);

// Copies a name for showing in a message, with control bytes as "?" so that
// a hostile name cannot drive the terminal.
void ShownName(const char* name, char* shown, std::size_t size);
