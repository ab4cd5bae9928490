// Finding an existing file by a DOS name: backslash or slash between the
// parts, letters in any case.
#pragma once

#include <cstddef>

// Looks up each part of name in its directory, the exact spelling first,
// then ignoring the case of ASCII letters. Writes the host path into out and
// returns true when every part was found.
bool FindDosName(const char* name, char* out, std::size_t out_size);
