// Whether an open directory is the one a path names: the same device and
// inode. The one test behind "is this the current directory" (whose lock
// is held already) and "does the run write where the set lies" (whose
// volume names are then reserved).
#pragma once

#include <optional>

struct Platform;

// Whether the directory open on dir_fd is the one at path, a link on the
// way followed ("." for the current directory, "DIR/." for DIR); nullopt
// when either cannot be looked at.
std::optional<bool> IsDirectoryAt(const Platform& platform, int dir_fd, const char* path);
// transition: the same through the global table.
std::optional<bool> IsDirectoryAt(int dir_fd, const char* path);
