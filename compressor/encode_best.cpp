// The optimal-parse encoder: the greedy encoder's trees give the longest
// match at every position, and the parse of each window is the one of
// fewest bits, found backwards. Any decoder of the greedy encoder's streams
// reads these: the same groups, and references only to positions the
// greedy encoder may name at that point.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "encode_io.h"
#include "ring.h"
#include "tosk_internal.h"

namespace {

// Bits of each item: its flag bit and its bytes.
constexpr std::uint32_t LITERAL_BITS = 9;
constexpr std::uint32_t REFERENCE_BITS = 17;

// Writes the items of a parse as groups of a flag byte and up to eight
// items, as the greedy encoder does.
class GroupWriter {
 public:
  explicit GroupWriter(ByteOutput& out) : out_(out) {}

  void Literal(unsigned char byte) {
    code_[0] |= static_cast<unsigned char>(mask_);
    code_[used_++] = byte;
    Next();
  }
  void Reference(int position, int length) {
    code_[used_++] = static_cast<unsigned char>(position);
    code_[used_++] =
        static_cast<unsigned char>(((position >> 4) & 0xF0) | (length - (MATCH_THRESHOLD + 1)));
    Next();
  }
  // Writes the last, partly filled group.
  void Finish() {
    if (used_ > 1 && !out_.failed()) Put();
  }
  std::uint32_t codesize() const { return codesize_; }

 private:
  void Next() {
    mask_ = (mask_ << 1) & 0xFF;
    if (mask_ != 0) return;
    Put();
    code_[0] = 0;
    used_ = 1;
    mask_ = 1;
  }
  void Put() {
    out_.Put(code_, static_cast<std::size_t>(used_));
    codesize_ += static_cast<std::uint32_t>(used_);
  }

  ByteOutput& out_;
  unsigned char code_[17] = {0};
  int used_ = 1;
  unsigned mask_ = 1;
  std::uint32_t codesize_ = 0;
};

// The cheapest parse of positions [0, count) of the window, ending at
// count; a reference's shorter lengths name the same position, so the
// longest match gives every length from 3 up to it.
void DecideParse(ParseWindow& w, int count) {
  w.cost[count] = 0;
  for (int i = count - 1; i >= 0; --i) {
    std::uint32_t best = w.cost[i + 1] + LITERAL_BITS;
    int step = 1;
    const int longest = std::min<int>(w.length[i], count - i);
    for (int length = MATCH_THRESHOLD + 1; length <= longest; ++length) {
      const std::uint32_t cost = w.cost[i + length] + REFERENCE_BITS;
      // Among equal costs the longer reference: fewer items to expand.
      if (cost <= best) {
        best = cost;
        step = length;
      }
    }
    w.cost[i] = best;
    w.step[i] = static_cast<unsigned char>(step);
  }
}

// Writes the decided items from position 0 until position limit is reached
// or passed; returns the position after the last item written.
int WriteParse(const ParseWindow& w, int limit, GroupWriter& groups) {
  int i = 0;
  while (i < limit) {
    const int step = w.step[i];
    if (step == 1) {
      groups.Literal(w.byte[i]);
    } else {
      groups.Reference(w.position[i], step);
    }
    i += step;
  }
  return i;
}

}  // namespace

tosk::EncodeResult RunBestEncode(TreeState& state, ParseWindow& window, ByteInput& in,
                                 ByteOutput& out, const tosk::Progress& progress) {
  tosk::EncodeResult result;
  std::uint32_t printcount = 0;
  unsigned char* text_buf = state.text_buf;
  int s = 0;
  int r = RING_START;
  int len = StartRing(state, in, result);
  if (len == 0) return result;
  int c;
  if (progress) progress(result.textsize);
  printcount = 1024;
  // The trees start as the greedy encoder's do, with the spaces before the
  // first byte.
  for (int i = 1; i <= MATCH_MAX; ++i) InsertNode(state, r - i);
  GroupWriter groups(out);
  int count = 0;                 // positions recorded in the window
  bool longest_follows = false;  // the last position's match was MATCH_MAX long
  for (;;) {
    // Position r goes into the trees, with the longest match before it.
    const int near = (state.match_position + 1) & (RING_SIZE - 1);
    if (longest_follows && len == MATCH_MAX && state.tree.dad[near] != NO_NODE &&
        std::memcmp(&text_buf[near], &text_buf[r], MATCH_MAX) == 0) {
      // The match goes on one position further, still MATCH_MAX long: none
      // is longer, and no other position holds the same MATCH_MAX bytes
      // (an equal string takes its place in the trees), so no search is
      // needed and r replaces that node, as InsertNode would.
      InsertNear(state, r, near);
      state.match_position = static_cast<std::uint16_t>(near);
    } else {
      InsertNode(state, r);
    }
    longest_follows = state.match_length == MATCH_MAX;
    const int usable = std::min<int>(state.match_length, len);
    window.byte[count] = text_buf[r];
    window.length[count] = static_cast<unsigned char>(usable > MATCH_THRESHOLD ? usable : 0);
    window.position[count] = state.match_position;
    ++count;
    if (count == ParseWindow::SIZE) {
      DecideParse(window, count);
      const int done = WriteParse(window, ParseWindow::SIZE - ParseWindow::MARGIN, groups);
      if (out.failed()) break;
      count -= done;
      std::memmove(window.byte, window.byte + done, static_cast<std::size_t>(count));
      std::memmove(window.length, window.length + done, static_cast<std::size_t>(count));
      std::memmove(window.position, window.position + done,
                   static_cast<std::size_t>(count) * sizeof window.position[0]);
    }
    // The next position: the oldest one leaves the trees, and the next
    // input byte (if any) enters the look-ahead in its place.
    DeleteNode(state, s);
    if ((c = in.Get()) != -1) {
      text_buf[s] = static_cast<unsigned char>(c);
      if (s < MATCH_MAX - 1) text_buf[s + RING_SIZE] = static_cast<unsigned char>(c);
      if (++result.textsize > printcount) {
        if (progress) progress(result.textsize);
        printcount += 1024;
      }
    } else if (--len == 0) {
      break;
    }
    s = (s + 1) & (RING_SIZE - 1);
    r = (r + 1) & (RING_SIZE - 1);
  }
  if (!out.failed()) {
    DecideParse(window, count);
    WriteParse(window, count, groups);
    groups.Finish();
  }
  result.codesize = groups.codesize();
  result.write_failed = !out.Flush();
  result.read_failed = in.failed();
  return result;
}
