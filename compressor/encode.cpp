// The encoder: 256 binary search trees over the window positions find the
// longest earlier match at each position, and the greedy choice between it
// and a literal is written eight items to a flag byte.
#include <bit>
#include <cstdint>
#include <cstring>

#include "console.h"
#include "ring.h"
#include "stream.h"
#include "tosk.h"
#include "tosk_internal.h"

unsigned char text_buf[TEXT_BUF_SIZE];
std::int16_t lson[RING_SIZE + 1];
std::int16_t rson[RING_SIZE + 257];
std::int16_t dad[RING_SIZE + 1];
std::uint16_t match_position;
std::int16_t match_length;
std::uint32_t textsize;
std::uint32_t codesize;
std::uint32_t printcount;

namespace {

inline std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Compares bytes 1..17 of the strings at key and node as unsigned bytes, one
// machine word at a time. Returns the index of the first differing byte (18
// when all are equal) and sets cmp to key[i] - node[i] there, exactly as a
// byte-by-byte loop would.
inline int CompareStrings(const unsigned char* key, const unsigned char* node, int* cmp) {
  if constexpr (std::endian::native == std::endian::little) {
    for (int base = 1; base < MATCH_MAX - 1; base += 8) {
      std::uint64_t diff = Load64(key + base) ^ Load64(node + base);
      if (diff != 0) {
        int i = base + std::countr_zero(diff) / 8;
        *cmp = key[i] - node[i];
        return i;
      }
    }
    *cmp = key[MATCH_MAX - 1] - node[MATCH_MAX - 1];
    return *cmp != 0 ? MATCH_MAX - 1 : MATCH_MAX;
  } else {
    int i = 1;
    for (; i < MATCH_MAX; ++i) {
      if ((*cmp = key[i] - node[i]) != 0) break;
    }
    return i;
  }
}

}  // namespace

void InitTree() {
  for (int i = RING_SIZE + 1; i <= RING_SIZE + 256; ++i) rson[i] = NO_NODE;
  for (int i = 0; i < RING_SIZE; ++i) dad[i] = NO_NODE;
}

void InsertNode(int r) {
  int cmp = 1;
  const unsigned char* key = &text_buf[r];
  int p = RING_SIZE + 1 + key[0];
  rson[r] = lson[r] = NO_NODE;
  match_length = 0;
  for (;;) {
    if (cmp >= 0) {
      if (rson[p] != NO_NODE) {
        p = rson[p];
      } else {
        rson[p] = static_cast<std::int16_t>(r);
        dad[r] = static_cast<std::int16_t>(p);
        return;
      }
    } else {
      if (lson[p] != NO_NODE) {
        p = lson[p];
      } else {
        lson[p] = static_cast<std::int16_t>(r);
        dad[r] = static_cast<std::int16_t>(p);
        return;
      }
    }
    int i = CompareStrings(key, &text_buf[p], &cmp);
    // Strictly longer only: among equal lengths the node nearer the root wins.
    if (i > match_length) {
      match_position = static_cast<std::uint16_t>(p);
      match_length = static_cast<std::int16_t>(i);
      if (i >= MATCH_MAX) break;
    }
  }
  // An equal string is already in the tree: r takes its place.
  dad[r] = dad[p];
  lson[r] = lson[p];
  rson[r] = rson[p];
  dad[lson[p]] = static_cast<std::int16_t>(r);
  dad[rson[p]] = static_cast<std::int16_t>(r);
  if (rson[dad[p]] == p) {
    rson[dad[p]] = static_cast<std::int16_t>(r);
  } else {
    lson[dad[p]] = static_cast<std::int16_t>(r);
  }
  dad[p] = NO_NODE;
}

void DeleteNode(int p) {
  if (dad[p] == NO_NODE) return;
  int q;
  if (rson[p] == NO_NODE) {
    q = lson[p];
  } else if (lson[p] == NO_NODE) {
    q = rson[p];
  } else {
    q = lson[p];
    if (rson[q] != NO_NODE) {
      do q = rson[q];
      while (rson[q] != NO_NODE);
      rson[dad[q]] = lson[q];
      dad[lson[q]] = dad[q];
      lson[q] = lson[p];
      dad[lson[p]] = static_cast<std::int16_t>(q);
    }
    rson[q] = rson[p];
    dad[rson[p]] = static_cast<std::int16_t>(q);
  }
  dad[q] = dad[p];
  if (rson[dad[p]] == p) {
    rson[dad[p]] = static_cast<std::int16_t>(q);
  } else {
    lson[dad[p]] = static_cast<std::int16_t>(q);
  }
  dad[p] = NO_NODE;
}

void Encode() {
  unsigned char code_buf[17];
  InitTree();
  code_buf[0] = 0;
  int code_buf_ptr = 1;
  unsigned mask = 1;
  int s = 0;
  int r = RING_START;
  std::memset(text_buf, ' ', RING_START);
  int len = 0;
  int c;
  for (; len < MATCH_MAX && (c = GetByte()) != -1; ++len) {
    text_buf[r + len] = static_cast<unsigned char>(c);
  }
  textsize = static_cast<std::uint32_t>(len);
  if (len == 0) return;
  for (int i = 1; i <= MATCH_MAX; ++i) InsertNode(r - i);
  InsertNode(r);
  do {
    if (match_length > len) match_length = static_cast<std::int16_t>(len);
    if (match_length <= MATCH_THRESHOLD) {
      match_length = 1;
      code_buf[0] |= static_cast<unsigned char>(mask);
      code_buf[code_buf_ptr++] = text_buf[r];
    } else {
      code_buf[code_buf_ptr++] = static_cast<unsigned char>(match_position);
      code_buf[code_buf_ptr++] = static_cast<unsigned char>(
          ((match_position >> 4) & 0xF0) | (match_length - (MATCH_THRESHOLD + 1)));
    }
    mask = (mask << 1) & 0xFF;
    if (mask == 0) {
      PutBlock(code_buf, static_cast<std::size_t>(code_buf_ptr));
      codesize += static_cast<std::uint32_t>(code_buf_ptr);
      code_buf[0] = 0;
      code_buf_ptr = 1;
      mask = 1;
      // A failed write ends the run; the caller reports it.
      if (outfile.failed) return;
    }
    int last_match_length = match_length;
    int i = 0;
    for (; i < last_match_length && (c = GetByte()) != -1; ++i) {
      DeleteNode(s);
      text_buf[s] = static_cast<unsigned char>(c);
      if (s < MATCH_MAX - 1) text_buf[s + RING_SIZE] = static_cast<unsigned char>(c);
      s = (s + 1) & (RING_SIZE - 1);
      r = (r + 1) & (RING_SIZE - 1);
      InsertNode(r);
    }
    textsize += static_cast<std::uint32_t>(i);
    if (textsize > printcount) {
      Print("%12ld\r", static_cast<long>(textsize));
      printcount += 1024;
    }
    while (i++ < last_match_length) {
      DeleteNode(s);
      s = (s + 1) & (RING_SIZE - 1);
      r = (r + 1) & (RING_SIZE - 1);
      if (--len) InsertNode(r);
    }
  } while (len > 0);
  if (code_buf_ptr > 1) {
    PutBlock(code_buf, static_cast<std::size_t>(code_buf_ptr));
    codesize += static_cast<std::uint32_t>(code_buf_ptr);
  }
  // The statistics belong to a completed run only, so the last bytes are
  // handed on first to learn whether they could be written.
  if (!FlushOut() || infile.failed) return;
  Print("In : %ld bytes\n", static_cast<long>(textsize));
  Print("Out: %ld bytes\n", static_cast<long>(codesize));
  Print("Out/In: %.3f\n", static_cast<double>(codesize) / textsize);
}
