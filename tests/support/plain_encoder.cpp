// The plain encoder: the trees and the coding loop as the algorithm states
// them, one byte at a time.
#include "plain_encoder.h"

namespace {
// Index 4096 is a real slot in `lson_`, `rson_` and `dad_`, so writing the parent of an empty
// child lands there harmlessly instead of needing a test.
constexpr int NIL = 4096;  // empty link, and "in no tree"
}  // namespace

std::string PlainEncoder::Run(std::string_view in) {
  std::size_t at = 0;
  auto next = [&]() -> int { return at < in.size() ? static_cast<unsigned char>(in[at++]) : -1; };
  // The start state: a ring of zero bytes, no match yet.
  for (unsigned char& b : ring_) b = 0;
  match_position_ = match_length_ = 0;
  // The roots of the 256 trees, one for each first byte: byte b hangs from `rson_[4097 + b]`.
  for (int i = 4097; i <= 4352; ++i) rson_[i] = NIL;
  for (int i = 0; i < 4096; ++i) dad_[i] = NIL;
  std::string out;
  unsigned char code[17] = {0};
  int code_ptr = 1, s = 0, r = 4078, len = 0, c = 0;
  unsigned mask = 1;
  for (int i = 0; i < 4078; ++i) ring_[i] = ' ';
  for (; len < 18 && (c = next()) != -1; ++len) ring_[r + len] = static_cast<unsigned char>(c);
  if (len == 0) return out;
  // These strings of spaces before the input let its first bytes match the ring's blank start.
  // Position r goes in last, because each insertion overwrites the match found by the one before.
  for (int i = 1; i <= 18; ++i) InsertNode(r - i);
  InsertNode(r);
  do {
    // Near the end of the input a match can run on into stale ring bytes, so it is cut to the len
    // bytes left.
    if (match_length_ > len) match_length_ = len;
    if (match_length_ <= 2) {
      match_length_ = 1;
      code[0] |= mask;
      code[code_ptr++] = ring_[r];
    } else {
      code[code_ptr++] = static_cast<unsigned char>(match_position_ & 0xFF);
      // Position 0xABC with length 5 gives the bytes 0xBC and 0xA2.
      code[code_ptr++] =
          static_cast<unsigned char>(((match_position_ >> 4) & 0xF0) | (match_length_ - 3));
    }
    if ((mask = (mask << 1) & 0xFF) == 0) {
      out.append(reinterpret_cast<char*>(code), code_ptr);
      code[0] = 0;
      code_ptr = 1;
      mask = 1;
    }
    // The length is copied first because `InsertNode` below overwrites `match_length_`.
    int last = match_length_, i = 0;
    for (; i < last && (c = next()) != -1; ++i) {
      DeleteNode(s);
      ring_[s] = static_cast<unsigned char>(c);
      // The first 17 bytes are repeated past the ring's end so that an 18-byte comparison starting
      // near 4095 needs no wrapping.
      if (s < 17) ring_[s + 4096] = static_cast<unsigned char>(c);
      s = (s + 1) & 4095;
      r = (r + 1) & 4095;
      InsertNode(r);
    }
    while (i++ < last) {
      DeleteNode(s);
      s = (s + 1) & 4095;
      r = (r + 1) & 4095;
      if (--len) InsertNode(r);
    }
  } while (len > 0);
  if (code_ptr > 1) out.append(reinterpret_cast<char*>(code), code_ptr);
  return out;
}

// Walks down the tree of the string's first byte to an empty link, leaving the longest match met
// on the way in `match_position_` and `match_length_`.
void PlainEncoder::InsertNode(int r) {
  int cmp = 1, p = 4097 + ring_[r], i = 0;
  rson_[r] = lson_[r] = NIL;
  match_length_ = 0;
  for (;;) {
    int* link = cmp >= 0 ? &rson_[p] : &lson_[p];
    if (*link == NIL) {
      *link = r;
      dad_[r] = p;
      return;
    }
    p = *link;
    for (i = 1; i < 18; ++i) {
      if ((cmp = ring_[r + i] - ring_[p + i]) != 0) break;
    }
    if (i > match_length_) {
      match_position_ = p;
      if ((match_length_ = i) >= 18) break;
    }
  }
  // All 18 bytes agree, so r takes over the place of p, the older position, which leaves the ring
  // sooner.
  dad_[r] = dad_[p];
  lson_[r] = lson_[p];
  rson_[r] = rson_[p];
  dad_[lson_[p]] = r;
  dad_[rson_[p]] = r;
  (rson_[dad_[p]] == p ? rson_[dad_[p]] : lson_[dad_[p]]) = r;
  dad_[p] = NIL;
}

void PlainEncoder::DeleteNode(int p) {
  if (dad_[p] == NIL) return;
  int q;
  if (rson_[p] == NIL) {
    q = lson_[p];
  } else if (lson_[p] == NIL) {
    q = rson_[p];
  } else {
    // With two children, the node is replaced by the largest one in its left subtree, which keeps
    // the order.
    q = lson_[p];
    if (rson_[q] != NIL) {
      while (rson_[q] != NIL) q = rson_[q];
      rson_[dad_[q]] = lson_[q];
      dad_[lson_[q]] = dad_[q];
      lson_[q] = lson_[p];
      dad_[lson_[p]] = q;
    }
    rson_[q] = rson_[p];
    dad_[rson_[p]] = q;
  }
  dad_[q] = dad_[p];
  (rson_[dad_[p]] == p ? rson_[dad_[p]] : lson_[dad_[p]]) = q;
  dad_[p] = NIL;
}
