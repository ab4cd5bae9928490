// The encoders' input and output: bytes taken one at a time from blocks a
// reader refills, and groups gathered into blocks for a writer. Shared by
// the greedy encoder and the optimal-parse one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "codec.h"
#include "tosk_internal.h"

// Size of the encoders' input and output blocks.
constexpr std::size_t IO_BLOCK = 1 << 15;

// The input, taken one byte at a time from a memory block that a reader
// refills, or from the caller's whole input.
class ByteInput {
 public:
  ByteInput(const tosk::Reader* read, unsigned char* block) : read_(read), block_(block) {}
  ByteInput(std::string_view input)
      : pos_(reinterpret_cast<const unsigned char*>(input.data())), end_(pos_ + input.size()) {}

  // The next byte, or -1 at the end of the input (or after a read error).
  int Get() { return pos_ < end_ ? *pos_++ : Refill(); }
  bool failed() const { return failed_; }

 private:
  int Refill() {
    while (pos_ == end_) {
      if (at_end_ || read_ == nullptr) return -1;
      std::ptrdiff_t got = (*read_)(block_, IO_BLOCK);
      if (got <= 0) {
        at_end_ = true;
        failed_ = got < 0;
        return -1;
      }
      pos_ = block_;
      end_ = block_ + got;
    }
    return *pos_++;
  }

  const unsigned char* pos_ = nullptr;
  const unsigned char* end_ = nullptr;
  const tosk::Reader* read_ = nullptr;
  unsigned char* block_ = nullptr;
  bool at_end_ = false;
  bool failed_ = false;
};

// The start both encoders share: the trees emptied, the ring's first
// RING_START bytes spaces, and the first MATCH_MAX bytes of the input read
// in after them; the result's text size counts them, and an empty input
// records whether reading it failed. Returns how many were read.
inline int StartRing(TreeState& state, ByteInput& in, tosk::EncodeResult& result) {
  InitTree(state);
  std::memset(state.text_buf, ' ', RING_START);
  int len = 0;
  int c;
  for (; len < MATCH_MAX && (c = in.Get()) != -1; ++len) {
    state.text_buf[RING_START + len] = static_cast<unsigned char>(c);
  }
  result.textsize = static_cast<std::uint32_t>(len);
  if (len == 0) result.read_failed = in.failed();
  return len;
}

// The output, gathered into a block that is handed to the writer when full.
class ByteOutput {
 public:
  ByteOutput(const tosk::Writer& write, unsigned char* block) : write_(write), block_(block) {}

  // A group of at most 17 bytes.
  void Put(const unsigned char* data, std::size_t size) {
    if (size > IO_BLOCK - used_) Flush();
    std::memcpy(block_ + used_, data, size);
    used_ += size;
  }
  // Hands the gathered bytes on; false once a write has failed.
  bool Flush() {
    if (used_ != 0 && !failed_ && !write_(block_, used_)) failed_ = true;
    used_ = 0;
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  const tosk::Writer& write_;
  unsigned char* block_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// The optimal-parse encoder's window: a record per input position of the
// longest match the trees hold there, then the cheapest parse of the window
// found backwards. Its size bounds the encoder's memory whatever the input.
struct ParseWindow {
  // Positions decided at once; the last PARSE_MARGIN of them are decided
  // again with the next window, so that matches running past the end of a
  // window still count.
  static constexpr int SIZE = 1 << 16;
  static constexpr int MARGIN = 1 << 12;
  unsigned char byte[SIZE];      // the input byte at the position
  unsigned char length[SIZE];    // longest usable match, 0 when under 3
  std::uint16_t position[SIZE];  // its ring position
  std::uint32_t cost[SIZE + 1];  // bits from the position to the end
  unsigned char step[SIZE + 1];  // 1: a literal, else the reference length
};

// One whole run of the optimal-parse encoder from the start state: a
// literal costs 9 bits and a reference 17, whatever its length or place,
// and references name only positions the greedy encoder's trees hold at
// that point.
tosk::EncodeResult RunBestEncode(TreeState& state, ParseWindow& window, ByteInput& in,
                                 ByteOutput& out, const tosk::Progress& progress);
