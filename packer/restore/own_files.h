// kelvor's own files in the directory it works in (the work file, the
// record of a split file's first part, its replacement): created afresh
// and opened without ever following a link, so that a link planted under
// one of their names receives nothing and a hard link is broken, not
// written through.
#pragma once

struct Platform;

// Each goes through the table given.

// Removes an existing non-directory under the name, then creates a new
// file exclusively, never through a link, for writing. -1 with errno set on failure.
// With stop_slot given, a stop signal removes the file until the slot is
// given up (KeepOnStopSignal).
int CreateOwnFile(const Platform& platform, const char* name, int* stop_slot = nullptr);
// Opens an existing regular file for reading, never through a link; -1
// with errno set (ELOOP for a link, EINVAL for anything but a regular file).
int OpenOwnFile(const Platform& platform, const char* name);
// Opens an existing regular file for reading in an open directory, by one
// component name, never through a link; as OpenOwnFile.
int OpenRegularAt(const Platform& platform, int dir_fd, const char* name);
// Opens an existing regular file in an open directory for reading and
// writing in place, never through a link; EMLINK when another name shares
// it (writing would change that file too). Otherwise as OpenRegularAt.
int OpenRegularForUpdateAt(const Platform& platform, int dir_fd, const char* name);
// Renames one own file over another; false with errno set.
bool RenameOwnFile(const Platform& platform, const char* from, const char* to);
// Removes an own file (never a directory); a missing one is no failure.
bool RemoveOwnFile(const Platform& platform, const char* name);
