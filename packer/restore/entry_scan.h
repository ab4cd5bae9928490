// Finding where reading can resume after a damaged entry: the next byte
// offset of a volume where an entry begins that the entry checks accept.
#pragma once

#include "platform/platform.h"

// Searches the open volume (a regular file of `length` bytes) from byte
// `from` on. A place is taken when an entry that is not the volume's first
// reads whole there (header word, name with its terminator, a restorable
// name, a length whose data fits the volume) and is followed either by the
// volume's end or by another such entry; an entry that continues in the
// next volume must end the volume. Returns the offset, or -1 when there is
// none or the volume cannot be read there.
long long FindNextEntry(const Platform& platform, int fd, long long from, long long length);
