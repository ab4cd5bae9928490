// The search for the next acceptable entry after damage; see entry_scan.h.
#include "restore/entry_scan.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "format/entry.h"
#include "format/names.h"
#include "platform/platform.h"

namespace {

// The volume is searched through this window, its end overlapping the next
// one by a head, so that a head across the boundary is seen whole.
constexpr std::size_t SCAN_WINDOW = 256 * 1024;

std::ptrdiff_t ReadAt(const Platform& platform, int fd, long long offset, unsigned char* buffer,
                      std::size_t n) {
  if (!platform.seek(fd, offset)) return -1;
  return platform.read(fd, buffer, n);
}

// The entry whose head is in data (n bytes, fewer only at the volume's
// end) at offset `at`: the offset where it ends, or -1 when the checks
// refuse it.
long long AcceptedEntryEnd(const unsigned char* data, std::size_t n, long long at,
                           long long length) {
  MemoryVolume memory{data, n, 0};
  VolumeSource source = MemorySource(&memory);
  source.left = length - at;
  source.entries = 1;  // never the volume's first entry: a continuation is refused
  Entry entry;
  if (ReadEntry(source, entry) != EntryError::None) return -1;
  if (!IsRestorableName(entry.name)) return -1;
  long long end = at + source.taken + entry.length;
  if (entry.continues && end != length) return -1;
  return end;
}

bool EntryAt(const Platform& platform, int fd, long long at, long long length) {
  unsigned char head[ENTRY_HEAD_MAX];
  std::size_t want = static_cast<std::size_t>(std::min<long long>(ENTRY_HEAD_MAX, length - at));
  std::ptrdiff_t got = ReadAt(platform, fd, at, head, want);
  return got == static_cast<std::ptrdiff_t>(want) && AcceptedEntryEnd(head, want, at, length) >= 0;
}

}  // namespace

long long FindNextEntry(const Platform& platform, int fd, long long from, long long length) {
  std::vector<unsigned char> window(SCAN_WINDOW + ENTRY_HEAD_MAX);
  for (long long base = from; base < length; base += SCAN_WINDOW) {
    std::size_t want =
        static_cast<std::size_t>(std::min<long long>(SCAN_WINDOW + ENTRY_HEAD_MAX, length - base));
    std::ptrdiff_t got = ReadAt(platform, fd, base, window.data(), want);
    if (got != static_cast<std::ptrdiff_t>(want)) return -1;
    std::size_t last = std::min(SCAN_WINDOW, want);
    for (std::size_t i = 0; i < last; ++i) {
      long long at = base + static_cast<long long>(i);
      std::size_t n = std::min(want - i, ENTRY_HEAD_MAX);
      long long end = AcceptedEntryEnd(window.data() + i, n, at, length);
      if (end < 0) continue;
      if (end == length || EntryAt(platform, fd, end, length)) return at;
    }
  }
  return -1;
}
