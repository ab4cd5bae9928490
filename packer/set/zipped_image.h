// A volume or an image given inside an archive of that one file (a zipped
// image, "DISKS.0.imz"): the member is copied into a temporary of the run
// and read from there, so that a set of such files is read disk by disk.
#pragma once

#include <string>

#include "set/floppy_failure.h"

// The largest member copied out.
inline constexpr long long ZIPPED_MEMBER_BYTES_MAX = 4LL * 1024 * 1024 * 1024;

// When the file at path is an archive holding exactly one regular file,
// that file is copied into a new temporary (temp, removed on a stop signal
// through *slot) whose name keeps the member's image suffix, and
// *is_archive is set. Otherwise nothing is made. Failures name path.
FloppyFailure UnpackOnlyMember(const char* path, std::string& temp, int* slot, bool* is_archive);
