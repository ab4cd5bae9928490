// One copy loop for the readers that take a file into a temporary of the
// run (an image handed to libdsk, a zipped image, an archive's members):
// chunks from a source into a descriptor, stopped once a byte bound is passed.
#pragma once

#include <cstddef>

#include "platform/platform.h"

enum class CopyEnd { Done, ReadFailed, TooLarge, WriteFailed };

// Copies what read(buffer, size) gives (a count, 0 at the end, negative on
// a failure) into out, adding each chunk to *total and stopping once it
// passes max; a failed write leaves its cause in errno.
template <typename Read>
CopyEnd CopyBounded(Read read, int out, long long max, long long* total, unsigned char* buffer,
                    std::size_t size) {
  for (;;) {
    long long n = read(buffer, size);
    if (n < 0) return CopyEnd::ReadFailed;
    if (n == 0) return CopyEnd::Done;
    *total += n;
    if (*total > max) return CopyEnd::TooLarge;
    if (!platform.write(out, buffer, static_cast<std::size_t>(n))) return CopyEnd::WriteFailed;
  }
}
