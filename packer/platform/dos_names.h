// Files by a user-given DOS name: `\` and `/` both separate components, and
// each component is found ignoring case. The calls go through the table's
// entries relative to the working directory, so a test that replaces an
// entry fails these too.
#pragma once

#include <string>

#include "platform.h"

// The host path for a user-given DOS name: backslashes become separators
// and, where a component does not exist under its exact name, an entry of
// the directory that matches it ignoring case is taken (the smallest in
// byte order of several). It asks through the table (stat_at, list_dir)
// and keeps nothing between calls, so a name made in the
// meantime by another process is always seen.
std::string ResolveExistingName(const char* name);

// open_at, unlink_at (of a file) and rename_at (replacing an existing to)
// on the resolved names; -1 or false with errno set on failure.
int OpenByDosName(const char* name, OpenHow how);
bool RemoveByDosName(const char* name);
bool RenameByDosName(const char* from, const char* to);
