// The decoder. The ring is laid onto a long linear window: window index x
// stands for ring position x mod RING_SIZE, so a reference to ring position
// p is a copy from a fixed distance back, done without per-byte wrapping.
// Whole groups are expanded without end-of-input checks while the piece
// being fed holds a complete group and 16 bytes more; the rest of a piece
// goes group by group, and a group cut by the end of a piece waits for the
// next piece (or for Finish, which expands what there is of it).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec.h"
#include "ring.h"

namespace {

// Bytes produced between two hand-overs to the writer.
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
constexpr std::size_t WINDOW_SIZE = RING_SIZE + WINDOW_BLOCK + GROUP_OUT_MAX + COPY_SLACK;
constexpr std::size_t WINDOW_LIMIT = RING_SIZE + WINDOW_BLOCK;

// Size of the whole group that begins with flag byte flags: a byte per
// literal, two per reference.
inline std::size_t GroupSize(unsigned flags) {
  return GROUP_IN_MAX - static_cast<std::size_t>(std::popcount(flags));
}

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

// Expands a reference item (its two bytes at in) at window index w;
// returns its length.
inline unsigned ExpandReference(unsigned char* window, std::size_t w, const unsigned char* in) {
  const unsigned pos = in[0] | ((in[1] & 0xF0u) << 4);
  const unsigned length = (in[1] & 0x0Fu) + MATCH_THRESHOLD + 1;
  CopyMatch(window + w, Distance(w, pos), length);
  return length;
}

// Expands one whole group, reading exactly its GroupSize bytes.
inline std::size_t ExpandGroup(unsigned char* window, std::size_t w, const unsigned char* in) {
  unsigned flags = *in++;
  for (int k = 0; k < 8; ++k, flags >>= 1) {
    if (flags & 1) {
      window[w++] = *in++;
    } else {
      w += ExpandReference(window, w, in);
      in += 2;
    }
  }
  return w;
}

}  // namespace

struct tosk::DecoderState {
  // The window is left unset on purpose (see below).
  // cppcheck-suppress uninitMemberVar
  explicit DecoderState(Writer writer) : write(std::move(writer)) {}

  Writer write;
  std::size_t w = 0;        // next window index to produce
  std::size_t flushed = 0;  // window[flushed, w) not yet handed on
  std::uint64_t handed = 0;
  std::uint64_t consumed = 0;
  // A group cut by the end of a piece.
  unsigned char pending[GROUP_IN_MAX] = {};
  std::size_t pending_size = 0;
  bool write_failed = false;
  StreamFault fault = StreamFault::None;
  std::uint64_t fault_offset = 0;
  // Left unset, as Reset sets the ring a stream starts from and every byte
  // after it is produced before it is read: a page of the window (about
  // 132 KB) is touched only when a stream's output reaches it.
  unsigned char window[WINDOW_SIZE];

  // Hands window[flushed, w) on and moves the last ring of history to the
  // front, keeping indices congruent modulo RING_SIZE. Returns the new w.
  std::size_t Flush(std::size_t at) {
    if (at > flushed && !write_failed && !write(window + flushed, at - flushed)) {
      write_failed = true;
    }
    handed += at - flushed;
    const std::size_t shift = (at - RING_SIZE) & ~static_cast<std::size_t>(RING_SIZE - 1);
    if (shift != 0)
      std::memmove(window + at - shift - RING_SIZE, window + at - RING_SIZE, RING_SIZE);
    flushed = at - shift;
    return flushed;
  }

  // Expands every whole group of [in, end); returns where the first
  // incomplete group begins.
  const unsigned char* ExpandWholeGroups(const unsigned char* in, const unsigned char* end);
};

const unsigned char* tosk::DecoderState::ExpandWholeGroups(const unsigned char* in,
                                                           const unsigned char* end) {
  // The window index lives in a register: stores into the window could
  // alias a member.
  std::size_t at = w;
  unsigned char* const win = window;
  while (end - in >= static_cast<std::ptrdiff_t>(GROUP_IN_READ)) {
    if (at > WINDOW_LIMIT) {
      at = Flush(at);
      if (write_failed) break;
    }
    // Each run of literals is one 8-byte copy from the input, of which only
    // the run's length counts; then comes at most one reference. Steps per
    // group: one per reference plus one, instead of one per item.
    unsigned group = *in++;
    unsigned items = 8;
    for (;;) {
      // Bits above the group's eight are zero, so a run stops at 8.
      const unsigned run = static_cast<unsigned>(std::countr_one(group));
      std::memcpy(win + at, in, 8);
      at += run;
      in += run;
      items -= run;
      if (items == 0) break;
      const unsigned pos = in[0] | ((in[1] & 0xF0u) << 4);
      const unsigned length = (in[1] & 0x0Fu) + MATCH_THRESHOLD + 1;
      const std::size_t distance = Distance(at, pos);
      in += 2;
      if (__builtin_expect(distance >= 16, 1)) {
        // At distance 16 or 17 the last two bytes come from bytes this
        // copy has just written, which the order of the two copies keeps.
        const unsigned char* src = win + at - distance;
        std::memcpy(win + at, src, 16);
        std::memcpy(win + at + 16, src + 16, 2);
      } else {
        CopyMatch(win + at, distance, length);
      }
      at += length;
      group >>= run + 1;
      if (--items == 0) break;
    }
  }
  // The last groups of the piece, each only when it is all there.
  while (in < end && !write_failed && static_cast<std::size_t>(end - in) >= GroupSize(*in)) {
    if (at > WINDOW_LIMIT) at = Flush(at);
    at = ExpandGroup(win, at, in);
    in += GroupSize(*in);
  }
  w = at;
  return in;
}

namespace tosk {

Decoder::Decoder(Writer write) : state_(std::make_unique<DecoderState>(std::move(write))) {
  Reset();
}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

void Decoder::Reset() {
  DecoderState& d = *state_;
  // Ring positions 0..RING_START-1 start as spaces; the rest hold zero bytes.
  std::memset(d.window + RING_START, 0, RING_SIZE - RING_START);
  std::memset(d.window + RING_SIZE, ' ', RING_START);
  d.w = d.flushed = RING_SIZE + RING_START;
  d.handed = d.consumed = 0;
  d.pending_size = 0;
  d.write_failed = false;
  d.fault = StreamFault::None;
  d.fault_offset = 0;
}

bool Decoder::Feed(const void* data, std::size_t size) {
  DecoderState& d = *state_;
  if (d.write_failed) return false;
  const auto* in = static_cast<const unsigned char*>(data);
  const unsigned char* const end = in + size;
  d.consumed += size;
  if (d.pending_size != 0) {
    // Complete the group the last piece cut.
    const std::size_t whole = GroupSize(d.pending[0]);
    const std::size_t take = std::min(whole - d.pending_size, size);
    std::memcpy(d.pending + d.pending_size, in, take);
    d.pending_size += take;
    in += take;
    if (d.pending_size < whole) return true;
    if (d.w > WINDOW_LIMIT) d.w = d.Flush(d.w);
    d.w = ExpandGroup(d.window, d.w, d.pending);
    d.pending_size = 0;
  }
  in = d.ExpandWholeGroups(in, end);
  if (d.write_failed) return false;
  d.pending_size = static_cast<std::size_t>(end - in);
  std::memcpy(d.pending, in, d.pending_size);
  return true;
}

bool Decoder::Finish() {
  DecoderState& d = *state_;
  if (d.pending_size != 0 && !d.write_failed) {
    // The last group: its items up to the end of the stream, as the stream
    // reader expands them, and how it ended.
    const unsigned char* in = d.pending;
    const unsigned char* const end = d.pending + d.pending_size;
    const unsigned flags = *in++;
    if (d.w > WINDOW_LIMIT) d.w = d.Flush(d.w);
    int k = 0;
    for (; k < 8; ++k) {
      if ((flags >> k) & 1) {
        if (in == end) break;
        d.window[d.w++] = *in++;
      } else {
        if (end - in < 2) break;
        d.w += ExpandReference(d.window, d.w, in);
        in += 2;
      }
    }
    if (d.pending_size == 1) {
      d.fault = StreamFault::LoneFlagByte;
    } else if (in != end) {
      d.fault = StreamFault::CutReference;
    } else if ((flags >> k) != 0) {
      d.fault = StreamFault::MissingLiteral;
    }
    if (d.fault != StreamFault::None) d.fault_offset = d.consumed - d.pending_size;
    d.pending_size = 0;
  }
  d.w = d.Flush(d.w);
  return d.fault == StreamFault::None && !d.write_failed;
}

std::uint64_t Decoder::consumed() const {
  return state_->consumed;
}
std::uint64_t Decoder::produced() const {
  return state_->handed + (state_->w - state_->flushed);
}
bool Decoder::write_failed() const {
  return state_->write_failed;
}
StreamFault Decoder::fault() const {
  return state_->fault;
}
std::uint64_t Decoder::fault_offset() const {
  return state_->fault_offset;
}

std::string Expand(std::string_view stream) {
  std::string output;
  Decoder decoder([&output](const unsigned char* data, std::size_t size) {
    output.append(reinterpret_cast<const char*>(data), size);
    return true;
  });
  decoder.Feed(stream.data(), stream.size());
  decoder.Finish();
  return output;
}

}  // namespace tosk
