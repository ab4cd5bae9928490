// The decoder. The ring is laid onto a long linear window: window index x
// stands for ring position x mod RING_SIZE, so a reference to ring position
// p is a copy from a fixed distance back, done without per-byte wrapping.
// Whole groups are expanded without end-of-input checks while the input
// buffer holds a complete group; the last bytes go through the careful path
// that follows every end-of-input rule.
#include <bit>
#include <cstdint>
#include <cstring>

#include "ring.h"
#include "stream.h"
#include "tosk.h"
#include "tosk_internal.h"

namespace {

// Bytes produced between two hand-overs to outfile.
constexpr std::size_t WINDOW_BLOCK = 32 * RING_SIZE;
// Longest output of one group.
constexpr std::size_t GROUP_OUT_MAX = 8 * MATCH_MAX;
// Longest group in the stream: a flag byte and eight references; the fast
// path also reads up to 16 bytes past a literal.
constexpr std::size_t GROUP_IN_MAX = 1 + 8 * 2;
constexpr std::size_t GROUP_IN_READ = GROUP_IN_MAX + 16;
// Copies in words may write this far past the end of a reference.
constexpr std::size_t COPY_SLACK = 32;
// One ring of history, then the block being produced.
unsigned char window[RING_SIZE + WINDOW_BLOCK + GROUP_OUT_MAX + COPY_SLACK];
constexpr std::size_t WINDOW_LIMIT = RING_SIZE + WINDOW_BLOCK;

// Copies length bytes to dst from distance bytes back (1..RING_SIZE), with
// the overlapping semantics of a byte-at-a-time copy: each byte is produced
// before the next is read.
inline void CopyMatch(unsigned char* dst, std::size_t distance, unsigned length) {
  const unsigned char* src = dst - distance;
  if (distance >= 16) {
    std::memcpy(dst, src, 16);
    if (length > 16) std::memcpy(dst + 16, src + 16, 16);
  } else if (distance >= 8) {
    for (unsigned k = 0; k < length; k += 8) std::memcpy(dst + k, src + k, 8);
  } else if (distance == 1) {
    std::memset(dst, *src, length);
  } else {
    for (unsigned k = 0; k < length; ++k) dst[k] = src[k];
  }
}

// Distance back from window index w (congruent to the ring's write
// position) to the last byte stored at ring position pos.
inline std::size_t Distance(std::size_t w, unsigned pos) {
  return ((w - pos - 1) & (RING_SIZE - 1)) + 1;
}

// Hands window[from, w) to outfile and moves the last ring of history to
// the front, keeping indices congruent modulo RING_SIZE.
std::size_t Flush(std::size_t from, std::size_t w) {
  PutBlock(window + from, w - from);
  std::size_t shift = (w - RING_SIZE) & ~static_cast<std::size_t>(RING_SIZE - 1);
  if (shift != 0) std::memmove(window + w - shift - RING_SIZE, window + w - RING_SIZE, RING_SIZE);
  return w - shift;
}

}  // namespace

void Decode() {
  // Ring positions 0..RING_START-1 start as spaces; the rest hold zero bytes.
  std::size_t w = RING_SIZE + RING_START;
  std::memset(window + RING_START, 0, RING_SIZE - RING_START);
  std::memset(window + RING_SIZE, ' ', RING_START);
  std::size_t flushed = w;
  unsigned flags = 0;
  for (;;) {
    if (w > WINDOW_LIMIT) {
      w = Flush(flushed, w);
      flushed = w;
      if (outfile.failed) return;
    }
    if (infile.end - infile.pos >= static_cast<std::ptrdiff_t>(GROUP_IN_READ) ||
        EnsureIn(GROUP_IN_READ) >= GROUP_IN_READ) {
      // A whole group is buffered, and 16 bytes past it can be read: no
      // end-of-input checks inside it. Each run of literals is one 8-byte
      // copy from the input, of which only the run's length counts; then
      // comes at most one reference. Steps per group: one per reference
      // plus one, instead of one per item.
      const unsigned char* in = infile.pos;
      unsigned group = *in++;
      unsigned items = 8;
      for (;;) {
        // Bits above the group's eight are zero, so a run stops at 8.
        const unsigned run = static_cast<unsigned>(std::countr_one(group));
        std::memcpy(window + w, in, 8);
        w += run;
        in += run;
        items -= run;
        if (items == 0) break;
        const unsigned pos = in[0] | ((in[1] & 0xF0u) << 4);
        const unsigned length = (in[1] & 0x0Fu) + MATCH_THRESHOLD + 1;
        const std::size_t distance = Distance(w, pos);
        in += 2;
        if (__builtin_expect(distance >= 16, 1)) {
          // At distance 16 or 17 the last two bytes come from bytes this
          // copy has just written, which the order of the two copies keeps.
          const unsigned char* src = window + w - distance;
          std::memcpy(window + w, src, 16);
          std::memcpy(window + w + 16, src + 16, 2);
        } else {
          CopyMatch(window + w, distance, length);
        }
        w += length;
        group >>= run + 1;
        if (--items == 0) break;
      }
      infile.pos = in;
      continue;
    }
    // The last group: every item checks for the end of the input.
    for (;;) {
      if (w > WINDOW_LIMIT) {
        w = Flush(flushed, w);
        flushed = w;
      }
      int c;
      if (((flags >>= 1) & 0x100) == 0) {
        if ((c = GetByte()) == -1) break;
        flags = static_cast<unsigned>(c) | 0xFF00;
      }
      if (flags & 1) {
        if ((c = GetByte()) == -1) break;
        window[w++] = static_cast<unsigned char>(c);
      } else {
        int i = GetByte();
        if (i == -1) break;
        int j = GetByte();
        if (j == -1) break;
        unsigned pos = static_cast<unsigned>(i) | ((static_cast<unsigned>(j) & 0xF0u) << 4);
        unsigned length = (static_cast<unsigned>(j) & 0x0Fu) + MATCH_THRESHOLD + 1;
        CopyMatch(window + w, Distance(w, pos), length);
        w += length;
      }
    }
    break;
  }
  PutBlock(window + flushed, w - flushed);
}
