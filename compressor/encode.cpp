// The encoder: 256 binary search trees over the window positions find the
// longest earlier match at each position, and the greedy choice between it
// and a literal is written eight items to a flag byte.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console.h"
#include "ring.h"
#include "stream.h"
#include "tosk.h"
#include "tosk_internal.h"

unsigned char text_buf[TEXT_BUF_SIZE];
std::uint16_t match_position;
std::int16_t match_length;
std::uint32_t textsize;
std::uint32_t codesize;
std::uint32_t printcount;

namespace {

// The links of the trees; rson[RING_SIZE + 1 + c] is the root of the tree of
// byte c. One object, so that the search loop reaches every array from a
// single base register (with position-independent code each separate array
// would hold a register of its own, and the loop spilled).
// lson and lkey are as long as rson and rkey, although no root ever has a
// left child, so that a link is addressed the same way on either side of any
// node, roots included, before a conditional move picks the side.
struct Trees {
  std::int16_t lson[RING_SIZE + 257];
  std::int16_t rson[RING_SIZE + 257];
  std::int16_t dad[RING_SIZE + 1];
  std::uint64_t lkey[RING_SIZE + 257];
  std::uint64_t rkey[RING_SIZE + 257];
};
Trees tree;

// Bytes p..p+7 as a big-endian number, so that comparing two such numbers
// compares the bytes as unsigned values, first byte first.
inline std::uint64_t LoadBigEndian64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// Whether a search step goes right, and whether a node improves the match,
// are coin tosses that a branch would mispredict half the time, and the
// compiler turns plain conditionals (and xor masks) into such branches or
// long chains. So on x86-64 they are conditional moves.
//
// The two moves of a search step straight from the flags of one compare,
// without a bool in between: child and word become the right ones when
// key > node, and the best match becomes (i, p) when i > best_length.
inline void StepIfAbove(std::uint64_t key, std::uint64_t node, std::ptrdiff_t& child,
                        std::ptrdiff_t right_child, std::uint64_t& word, std::uint64_t right_word) {
#if defined(__x86_64__)
  asm("cmp %[node], %[key]\n\tcmova %[rc], %[c]\n\tcmova %[rw], %[w]"
      : [c] "+r"(child), [w] "+r"(word)
      : [rc] "r"(right_child), [rw] "r"(right_word), [key] "r"(key), [node] "r"(node)
      : "cc");
#else
  if (key > node) {
    child = right_child;
    word = right_word;
  }
#endif
}
inline void KeepIfLonger(int i, std::ptrdiff_t p, int& best_length, std::ptrdiff_t& best_position) {
#if defined(__x86_64__)
  asm("cmp %[len], %[i]\n\tcmovg %[i], %[len]\n\tcmovg %[p], %[pos]"
      : [len] "+r"(best_length), [pos] "+r"(best_position)
      : [i] "r"(i), [p] "r"(p)
      : "cc");
#else
  if (i > best_length) {
    best_length = i;
    best_position = p;
  }
#endif
}

// x = y when c, by a conditional move.
template <typename T>
inline void ChooseIf(bool c, T*& x, T* y) {
#if defined(__x86_64__)
  asm("test %[c], %[c]\n\tcmovne %[y], %[x]" : [x] "+r"(x) : [y] "r"(y), [c] "r"(c) : "cc");
#else
  if (c) x = y;
#endif
}

}  // namespace

void InitTree() {
  for (int i = RING_SIZE + 1; i <= RING_SIZE + 256; ++i) tree.rson[i] = NO_NODE;
  for (int i = 0; i < RING_SIZE; ++i) tree.dad[i] = NO_NODE;
}

// A node's string does not change while the node is in a tree: its bytes
// are overwritten only after the window has passed the node itself. So
// each link also keeps bytes 1..8 of its child's string as a big-endian
// word (lkey beside lson, rkey beside rson), and a search step reads the
// child and its first word at once instead of one after the other.
namespace {

// Node p's own word, for relinking.
inline std::uint64_t NodeKey(int p) {
  return LoadBigEndian64(&text_buf[p] + 1);
}

// The search steps from node p (first word node_high) on while the key's
// first word differs from the node's: each step moves to the child on the
// key's side and keeps (8 * (equal bytes - 1), node) in best when longer.
// Returns true at an empty link below p, false at a node p whose first word
// equals the key's; node_high stays node p's word either way. On x86-64
// one block of code, with no copies between the steps; the loads of both
// children overlap the comparison, and the choices are conditional moves.
inline bool WalkWhileFirstWordDiffers(std::uint64_t key_high, std::ptrdiff_t& p,
                                      std::uint64_t& node_high, int& best_length,
                                      std::ptrdiff_t& best_position) {
#if defined(__x86_64__)
  std::ptrdiff_t left, right;
  std::uint64_t left_key, right_key, t;
  asm("1:\n\t"
      "movswq %c[lo](%[base],%[p],2), %[left]\n\t"
      "movswq %c[ro](%[base],%[p],2), %[right]\n\t"
      "movq %c[lko](%[base],%[p],8), %[lk]\n\t"
      "movq %c[rko](%[base],%[p],8), %[rk]\n\t"
      "cmpq %[nh], %[key]\n\t"
      "je 2f\n\t"
      "cmova %[right], %[left]\n\t"
      "cmova %[rk], %[lk]\n\t"
      "movq %[key], %[t]\n\t"
      "xorq %[nh], %[t]\n\t"
      "bsrq %[t], %[t]\n\t"
      "xorl $63, %k[t]\n\t"
      "andl $-8, %k[t]\n\t"
      "cmpl %[len], %k[t]\n\t"
      "cmovg %k[t], %[len]\n\t"
      "cmovg %[p], %[pos]\n\t"
      "cmpq %[none], %[left]\n\t"
      "je 3f\n\t"
      "movq %[left], %[p]\n\t"
      "movq %[lk], %[nh]\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "xorl %k[t], %k[t]\n\t"
      "jmp 4f\n"
      "3:\n\t"
      "movl $1, %k[t]\n"
      "4:"
      : [p] "+r"(p), [nh] "+r"(node_high), [len] "+r"(best_length), [pos] "+r"(best_position),
        [left] "=&r"(left), [right] "=&r"(right), [lk] "=&r"(left_key), [rk] "=&r"(right_key),
        [t] "=&r"(t)
      : [key] "r"(key_high), [base] "r"(&tree), "m"(tree), [none] "i"(NO_NODE),
        [lo] "i"(offsetof(Trees, lson)), [ro] "i"(offsetof(Trees, rson)),
        [lko] "i"(offsetof(Trees, lkey)), [rko] "i"(offsetof(Trees, rkey))
      : "cc");
  return t != 0;
#else
  for (;;) {
    if (key_high == node_high) return false;
    const bool right = key_high > node_high;
    const std::ptrdiff_t next = right ? tree.rson[p] : tree.lson[p];
    const std::uint64_t next_key = right ? tree.rkey[p] : tree.lkey[p];
    const int i = std::countl_zero(key_high ^ node_high) & ~7;
    if (i > best_length) {
      best_length = i;
      best_position = p;
    }
    if (next == NO_NODE) return true;
    p = next;
    node_high = next_key;
  }
#endif
}

// Walks from the root of the tree of byte text_buf[r]. Bytes 1..16 of the
// key and of each node are compared as two big-endian words: the first
// differing byte comes from the leading zeros of their difference and the
// direction from the words' order, exactly what a byte-by-byte comparison
// of unsigned bytes gives.
inline void Insert(int r) {
  const unsigned char* key = &text_buf[r];
  const std::uint64_t key_high = LoadBigEndian64(key + 1);
  const std::uint64_t key_low = LoadBigEndian64(key + 9);
  const unsigned key_last = key[MATCH_MAX - 1];
  // Node indices are pointer-wide, so that they index the arrays without a
  // sign extension on every step.
  const std::ptrdiff_t root = RING_SIZE + 1 + key[0];
  tree.rson[r] = tree.lson[r] = NO_NODE;
  // Lengths are counted in the loop as 8 * (length - 1), the leading equal
  // bits rounded down to whole bytes, which saves a shift and an add on
  // every step; -8 stands for no match yet (length 0).
  int best_length = -8;
  std::ptrdiff_t best_position = match_position;
  // At a root the search always goes on through rson.
  std::ptrdiff_t p = tree.rson[root];
  std::uint64_t node_high = tree.rkey[root];
  bool right = true;
  if (p == NO_NODE) {
    p = root;
  } else {
    for (;;) {
      // The steps whose first words differ, until an empty link or a node
      // whose first word equals the key's; node_high is always node p's.
      if (WalkWhileFirstWordDiffers(key_high, p, node_high, best_length, best_position)) {
        right = key_high > node_high;
        break;
      }
      // Bytes 1..8 equal: the second word, then the last byte decide.
      const unsigned char* node = &text_buf[p];
      const std::uint64_t node_low = LoadBigEndian64(node + 9);
      std::ptrdiff_t next = tree.lson[p];
      std::uint64_t next_key = tree.lkey[p];
      const std::ptrdiff_t right_child = tree.rson[p];
      const std::uint64_t right_key = tree.rkey[p];
      int i;
      if (key_low != node_low) {
        i = 64 + (std::countl_zero(key_low ^ node_low) & ~7);
        right = key_low > node_low;
        StepIfAbove(key_low, node_low, next, right_child, next_key, right_key);
      } else {
        const unsigned last = node[MATCH_MAX - 1];
        i = key_last != last ? 8 * (MATCH_MAX - 2) : 8 * (MATCH_MAX - 1);
        right = key_last >= last;
        // Equal strings go right; they end the walk anyway.
        StepIfAbove(key_last + 1, last, next, right_child, next_key, right_key);
      }
      // Strictly longer only: among equal lengths the node nearer the root
      // wins.
      KeepIfLonger(i, p, best_length, best_position);
      if (i >= 8 * (MATCH_MAX - 1)) goto replace;
      if (next == NO_NODE) break;
      p = next;
      node_high = next_key;
    }
  }
  // The side is a coin toss, so the link is chosen by address, not by a
  // branch.
  {
    std::int16_t* link = &tree.lson[p];
    std::uint64_t* link_key = &tree.lkey[p];
    ChooseIf(right, link, &tree.rson[p]);
    ChooseIf(right, link_key, &tree.rkey[p]);
    *link = static_cast<std::int16_t>(r);
    *link_key = key_high;
  }
  tree.dad[r] = static_cast<std::int16_t>(p);
  match_position = static_cast<std::uint16_t>(best_position);
  match_length = static_cast<std::int16_t>(best_length / 8 + 1);
  return;
replace:
  match_position = static_cast<std::uint16_t>(best_position);
  match_length = static_cast<std::int16_t>(best_length / 8 + 1);
  // An equal string is already in the tree: r takes its place. Its first
  // word equals p's, so the parent's copy of it stands.
  tree.dad[r] = tree.dad[p];
  tree.lson[r] = tree.lson[p];
  tree.lkey[r] = tree.lkey[p];
  tree.rson[r] = tree.rson[p];
  tree.rkey[r] = tree.rkey[p];
  tree.dad[tree.lson[p]] = static_cast<std::int16_t>(r);
  tree.dad[tree.rson[p]] = static_cast<std::int16_t>(r);
  if (tree.rson[tree.dad[p]] == p) {
    tree.rson[tree.dad[p]] = static_cast<std::int16_t>(r);
  } else {
    tree.lson[tree.dad[p]] = static_cast<std::int16_t>(r);
  }
  tree.dad[p] = NO_NODE;
}

inline void Delete(int p) {
  if (tree.dad[p] == NO_NODE) return;
  int q;
  // q's first word, for the parent's link; when q is empty it is never read.
  std::uint64_t q_key;
  if (tree.rson[p] == NO_NODE) {
    q = tree.lson[p];
    q_key = tree.lkey[p];
  } else if (tree.lson[p] == NO_NODE) {
    q = tree.rson[p];
    q_key = tree.rkey[p];
  } else {
    q = tree.lson[p];
    if (tree.rson[q] != NO_NODE) {
      do q = tree.rson[q];
      while (tree.rson[q] != NO_NODE);
      tree.rson[tree.dad[q]] = tree.lson[q];
      tree.rkey[tree.dad[q]] = tree.lkey[q];
      tree.dad[tree.lson[q]] = tree.dad[q];
      tree.lson[q] = tree.lson[p];
      tree.lkey[q] = tree.lkey[p];
      tree.dad[tree.lson[p]] = static_cast<std::int16_t>(q);
    }
    tree.rson[q] = tree.rson[p];
    tree.rkey[q] = tree.rkey[p];
    tree.dad[tree.rson[p]] = static_cast<std::int16_t>(q);
    q_key = NodeKey(q);
  }
  const int parent = tree.dad[p];
  tree.dad[q] = static_cast<std::int16_t>(parent);
  // Which child of its parent p is, is picked by address, not by a branch.
  std::int16_t* link = &tree.lson[parent];
  std::uint64_t* link_key = &tree.lkey[parent];
  const bool right = tree.rson[parent] == p;
  ChooseIf(right, link, &tree.rson[parent]);
  ChooseIf(right, link_key, &tree.rkey[parent]);
  *link = static_cast<std::int16_t>(q);
  *link_key = q_key;
  tree.dad[p] = NO_NODE;
}

}  // namespace

void ResetTree() {
  std::memset(&tree, 0, sizeof tree);
}

void InsertNode(int r) {
  Insert(r);
}
void DeleteNode(int p) {
  Delete(p);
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
  for (int i = 1; i <= MATCH_MAX; ++i) Insert(r - i);
  Insert(r);
  do {
    if (match_length > len) match_length = static_cast<std::int16_t>(len);
    if (match_length <= MATCH_THRESHOLD) {
      match_length = 1;
      code_buf[0] |= static_cast<unsigned char>(mask);
      code_buf[code_buf_ptr++] = text_buf[r];
    } else {
      code_buf[code_buf_ptr++] = static_cast<unsigned char>(match_position);
      code_buf[code_buf_ptr++] = static_cast<unsigned char>(((match_position >> 4) & 0xF0) |
                                                            (match_length - (MATCH_THRESHOLD + 1)));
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
      Delete(s);
      text_buf[s] = static_cast<unsigned char>(c);
      if (s < MATCH_MAX - 1) text_buf[s + RING_SIZE] = static_cast<unsigned char>(c);
      s = (s + 1) & (RING_SIZE - 1);
      r = (r + 1) & (RING_SIZE - 1);
      Insert(r);
    }
    textsize += static_cast<std::uint32_t>(i);
    if (textsize > printcount) {
      Print("%12ld\r", static_cast<long>(textsize));
      printcount += 1024;
    }
    while (i++ < last_match_length) {
      Delete(s);
      s = (s + 1) & (RING_SIZE - 1);
      r = (r + 1) & (RING_SIZE - 1);
      if (--len) Insert(r);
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
