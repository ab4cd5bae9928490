// The encoder: 256 binary search trees over the window positions find the
// longest earlier match at each position, and the greedy choice between it
// and a literal is written eight items to a flag byte.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec.h"
#include "encode_io.h"
#include "ring.h"
#include "tosk_internal.h"

namespace {

// Inside a reference, the place of a string that still shares more than
// this many bytes with the source is found from the source's node; with
// fewer, too many nodes lie between them and the root is nearer.
constexpr int NEAR_MIN_SHARED = 5;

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

// Node p's own word, for relinking.
inline std::uint64_t NodeKey(const unsigned char* text_buf, int p) {
  return LoadBigEndian64(&text_buf[p] + 1);
}

// The search steps from node p (first word node_high) on while the key's
// first word differs from the node's: each step moves to the child on the
// key's side and keeps (8 * (equal bytes - 1), node) in best when longer.
// Returns true at an empty link below p, false at a node p whose first word
// equals the key's; node_high stays node p's word either way. On x86-64
// one block of code, with no copies between the steps; the loads of both
// children overlap the comparison, and the choices are conditional moves.
inline bool WalkWhileFirstWordDiffers(const Trees& tree, std::uint64_t key_high, std::ptrdiff_t& p,
                                      std::uint64_t& node_high, int& best_length,
                                      std::ptrdiff_t& best_position) {
#if defined(__x86_64__)
  std::ptrdiff_t left, right;
  std::uint64_t left_key, right_key, t;
  asm("1:\n\t"
      "leaq (%[p],%[p]), %[t]\n\t"
      "movswq %c[so](%[base],%[p],4), %[left]\n\t"
      "movswq %c[so]+2(%[base],%[p],4), %[right]\n\t"
      "movq %c[ko](%[base],%[t],8), %[lk]\n\t"
      "movq %c[ko]+8(%[base],%[t],8), %[rk]\n\t"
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
        [so] "i"(offsetof(Trees, son)), [ko] "i"(offsetof(Trees, key))
      : "cc");
  return t != 0;
#else
  for (;;) {
    if (key_high == node_high) return false;
    const bool right = key_high > node_high;
    const std::ptrdiff_t next = right ? tree.son[p][1] : tree.son[p][0];
    const std::uint64_t next_key = right ? tree.key[p][1] : tree.key[p][0];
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

void ReplaceNode(Trees& tree, int r, int p);

// A search from the root of the tree of text_buf[r] in progress: r's key
// (bytes 1..16 as two words, then byte 17), the node reached with its first
// word, and the longest match met so far, counted as in InsertNode.
struct Walk {
  int r;
  std::uint64_t key_high;
  std::uint64_t key_low;
  unsigned key_last;
  std::ptrdiff_t root;
  std::ptrdiff_t p;
  std::uint64_t node_high;
  int best_length;
  std::ptrdiff_t best_position;
};

// The match a search found.
struct Match {
  int length;
  int position;
};

// Starts the search for r at the top node of its tree (p is NO_NODE when
// the tree is empty); fallback is the position reported when no node is met.
inline void BeginWalk(TreeState& state, int r, std::ptrdiff_t fallback, Walk& walk) {
  Trees& tree = state.tree;
  const unsigned char* key = &state.text_buf[r];
  walk.r = r;
  walk.key_high = LoadBigEndian64(key + 1);
  walk.key_low = LoadBigEndian64(key + 9);
  walk.key_last = key[MATCH_MAX - 1];
  walk.root = RING_SIZE + 1 + key[0];
  tree.son[r][1] = tree.son[r][0] = NO_NODE;
  // Lengths are counted in the loop as 8 * (length - 1), the leading equal
  // bits rounded down to whole bytes, which saves a shift and an add on
  // every step; -8 stands for no match yet (length 0).
  walk.best_length = -8;
  walk.best_position = fallback;
  // At a root the search always goes on through rson.
  walk.p = tree.son[walk.root][1];
  walk.node_high = tree.key[walk.root][1];
}

// Two searches in two different trees, stepped in turn while both first
// words differ: each step waits for its node's links to load, and the two
// chains of loads overlap. Stops as soon as either search reaches an empty
// link or a node whose first word equals its key, and says whether that
// was b; both stay on a node of their path with its word, the longest match
// so far kept, so that either can go on from there.
inline bool WalkBothWhileFirstWordsDiffer(const Trees& tree, Walk& a, Walk& b) {
#if defined(__x86_64__)
  std::ptrdiff_t pa = a.p, pb = b.p, posa = a.best_position, posb = b.best_position;
  std::uint64_t nha = a.node_high, nhb = b.node_high;
  int lena = a.best_length, lenb = b.best_length;
  std::ptrdiff_t left, right;
  std::uint64_t lk, t;
  asm("1:\n\t"
      "leaq (%[pa],%[pa]), %[t]\n\t"
      "movswq %c[so](%[base],%[pa],4), %[left]\n\t"
      "movswq %c[so]+2(%[base],%[pa],4), %[right]\n\t"
      "movq %c[ko](%[base],%[t],8), %[lk]\n\t"
      "cmpq %[nha], %[ka]\n\t"
      "je 8f\n\t"
      "cmova %[right], %[left]\n\t"
      "cmova %c[ko]+8(%[base],%[t],8), %[lk]\n\t"
      "movq %[ka], %[t]\n\t"
      "xorq %[nha], %[t]\n\t"
      "bsrq %[t], %[t]\n\t"
      "xorl $63, %k[t]\n\t"
      "andl $-8, %k[t]\n\t"
      "cmpl %[lena], %k[t]\n\t"
      "cmovg %k[t], %[lena]\n\t"
      "cmovg %[pa], %[posa]\n\t"
      "cmpq %[none], %[left]\n\t"
      "je 8f\n\t"
      "movq %[left], %[pa]\n\t"
      "movq %[lk], %[nha]\n\t"
      "leaq (%[pb],%[pb]), %[t]\n\t"
      "movswq %c[so](%[base],%[pb],4), %[left]\n\t"
      "movswq %c[so]+2(%[base],%[pb],4), %[right]\n\t"
      "movq %c[ko](%[base],%[t],8), %[lk]\n\t"
      "cmpq %[nhb], %[kb]\n\t"
      "je 9f\n\t"
      "cmova %[right], %[left]\n\t"
      "cmova %c[ko]+8(%[base],%[t],8), %[lk]\n\t"
      "movq %[kb], %[t]\n\t"
      "xorq %[nhb], %[t]\n\t"
      "bsrq %[t], %[t]\n\t"
      "xorl $63, %k[t]\n\t"
      "andl $-8, %k[t]\n\t"
      "cmpl %[lenb], %k[t]\n\t"
      "cmovg %k[t], %[lenb]\n\t"
      "cmovg %[pb], %[posb]\n\t"
      "cmpq %[none], %[left]\n\t"
      "je 9f\n\t"
      "movq %[left], %[pb]\n\t"
      "movq %[lk], %[nhb]\n\t"
      "jmp 1b\n"
      "8:\n\t"
      "xorl %k[t], %k[t]\n\t"
      "jmp 7f\n"
      "9:\n\t"
      "movl $1, %k[t]\n"
      "7:"
      : [pa] "+r"(pa), [nha] "+r"(nha), [lena] "+r"(lena), [posa] "+r"(posa), [pb] "+r"(pb),
        [nhb] "+r"(nhb), [lenb] "+r"(lenb), [posb] "+r"(posb), [left] "=&r"(left),
        [right] "=&r"(right), [lk] "=&r"(lk), [t] "=&r"(t)
      : [ka] "rm"(a.key_high), [kb] "rm"(b.key_high), [base] "r"(&tree), "m"(tree),
        [none] "i"(NO_NODE), [so] "i"(offsetof(Trees, son)), [ko] "i"(offsetof(Trees, key))
      : "cc");
  a.p = pa;
  a.node_high = nha;
  a.best_length = lena;
  a.best_position = posa;
  b.p = pb;
  b.node_high = nhb;
  b.best_length = lenb;
  b.best_position = posb;
  return t != 0;
#else
  for (Walk* walk : {&a, &b}) {
    if (walk->key_high == walk->node_high) return walk == &b;
    const bool right = walk->key_high > walk->node_high;
    const int i = std::countl_zero(walk->key_high ^ walk->node_high) & ~7;
    if (i > walk->best_length) {
      walk->best_length = i;
      walk->best_position = walk->p;
    }
    const std::ptrdiff_t next = tree.son[walk->p][right];
    if (next == NO_NODE) return walk == &b;
    walk->node_high = tree.key[walk->p][right];
    walk->p = next;
  }
  return WalkBothWhileFirstWordsDiffer(tree, a, b);
#endif
}

}  // namespace

void InitTree(TreeState& state) {
  for (int i = ROOT_BASE; i < ROOT_BASE + 256; ++i) state.tree.son[i][1] = NO_NODE;
  for (int i = 0; i < RING_SIZE; ++i) state.tree.dad[i] = NO_NODE;
  std::memset(state.text_buf, 0, sizeof state.text_buf);
  state.match_position = 0;
  state.match_length = 0;
}

namespace {

// The step at node p when bytes 1..8 of its string equal the key's: the
// second word, then the last byte decide. Length counted as in InsertNode.
struct SecondWordStep {
  int length;
  bool right;
  std::ptrdiff_t next;
  std::uint64_t next_key;
};
inline SecondWordStep StepBySecondWord(const Trees& tree, const unsigned char* text_buf,
                                       std::uint64_t key_low, unsigned key_last, std::ptrdiff_t p) {
  const unsigned char* node = &text_buf[p];
  const std::uint64_t node_low = LoadBigEndian64(node + 9);
  SecondWordStep step{0, false, tree.son[p][0], tree.key[p][0]};
  if (key_low != node_low) {
    step.length = 64 + (std::countl_zero(key_low ^ node_low) & ~7);
    step.right = key_low > node_low;
    StepIfAbove(key_low, node_low, step.next, tree.son[p][1], step.next_key, tree.key[p][1]);
  } else {
    const unsigned last = node[MATCH_MAX - 1];
    step.length = key_last != last ? 8 * (MATCH_MAX - 2) : 8 * (MATCH_MAX - 1);
    step.right = key_last >= last;
    // Equal strings go right; they end the walk anyway.
    StepIfAbove(key_last + 1, last, step.next, tree.son[p][1], step.next_key, tree.key[p][1]);
  }
  return step;
}

// Goes on with a search from where it stands to its end, links r in there
// (or in place of an equal 18-byte string) and gives the match found.
inline Match FinishWalk(TreeState& state, Walk& walk) {
  Trees& tree = state.tree;
  const unsigned char* text_buf = state.text_buf;
  const int r = walk.r;
  const std::uint64_t key_high = walk.key_high;
  const std::uint64_t key_low = walk.key_low;
  const unsigned key_last = walk.key_last;
  int best_length = walk.best_length;
  std::ptrdiff_t best_position = walk.best_position;
  std::ptrdiff_t p = walk.p;
  std::uint64_t node_high = walk.node_high;
  bool right = true;
  if (p == NO_NODE) {
    p = walk.root;
  } else {
    for (;;) {
      // The steps whose first words differ, until an empty link or a node
      // whose first word equals the key's; node_high is always node p's.
      if (WalkWhileFirstWordDiffers(tree, key_high, p, node_high, best_length, best_position)) {
        right = key_high > node_high;
        break;
      }
      const SecondWordStep step = StepBySecondWord(tree, text_buf, key_low, key_last, p);
      right = step.right;
      // Strictly longer only: among equal lengths the node nearer the root
      // wins.
      KeepIfLonger(step.length, p, best_length, best_position);
      if (step.length >= 8 * (MATCH_MAX - 1)) {
        ReplaceNode(tree, r, static_cast<int>(p));
        return {best_length / 8 + 1, static_cast<int>(best_position)};
      }
      if (step.next == NO_NODE) break;
      p = step.next;
      node_high = step.next_key;
    }
  }
  // The side is a coin toss, so the link is chosen by address, not by a
  // branch.
  std::int16_t* link = &tree.son[p][0];
  std::uint64_t* link_key = &tree.key[p][0];
  ChooseIf(right, link, &tree.son[p][1]);
  ChooseIf(right, link_key, &tree.key[p][1]);
  *link = static_cast<std::int16_t>(r);
  *link_key = key_high;
  tree.dad[r] = static_cast<std::int16_t>(p);
  return {best_length / 8 + 1, static_cast<int>(best_position)};
}

inline void SetMatch(TreeState& state, Match match) {
  state.match_position = static_cast<std::uint16_t>(match.position);
  state.match_length = static_cast<std::int16_t>(match.length);
}

// A search stopped by WalkBothWhileFirstWordsDiffer at a node whose first
// word equals its key takes that node's step as FinishWalk would, and says
// whether it goes on; at an empty link, or at the end of its path, it stays
// where it is (FinishWalk takes that last step again, to the same result).
inline bool StepPastEqualFirstWord(const TreeState& state, Walk& walk) {
  if (walk.key_high != walk.node_high) return false;
  const SecondWordStep step =
      StepBySecondWord(state.tree, state.text_buf, walk.key_low, walk.key_last, walk.p);
  if (step.length >= 8 * (MATCH_MAX - 1) || step.next == NO_NODE) return false;
  KeepIfLonger(step.length, walk.p, walk.best_length, walk.best_position);
  walk.p = step.next;
  walk.node_high = step.next_key;
  return true;
}

// Inserts a and then b, as two InsertNode calls would, when their first
// bytes differ (so they go to different trees and either order gives the
// same trees): the two searches run side by side. The matches are those
// the two calls would leave.
inline void InsertPair(TreeState& state, int a, int b, Match& match_a, Match& match_b) {
  Walk walk_a, walk_b;
  BeginWalk(state, a, state.match_position, walk_a);
  BeginWalk(state, b, 0, walk_b);
  if (walk_a.p != NO_NODE && walk_b.p != NO_NODE) {
    for (;;) {
      Walk& stopped = WalkBothWhileFirstWordsDiffer(state.tree, walk_a, walk_b) ? walk_b : walk_a;
      if (!StepPastEqualFirstWord(state, stopped)) break;
    }
  }
  match_a = FinishWalk(state, walk_a);
  match_b = FinishWalk(state, walk_b);
  // A search that met no node reports the match before it.
  if (walk_b.p == NO_NODE) match_b.position = match_a.position;
}

}  // namespace

// Walks from the root of the tree of byte text_buf[r]. Bytes 1..16 of the
// key and of each node are compared as two big-endian words: the first
// differing byte comes from the leading zeros of their difference and the
// direction from the words' order, exactly what a byte-by-byte comparison
// of unsigned bytes gives.
void InsertNode(TreeState& state, int r) {
  Walk walk;
  BeginWalk(state, r, state.match_position, walk);
  SetMatch(state, FinishWalk(state, walk));
}

namespace {

// Node p holds a string equal to r's: r takes its place. Its first word
// equals p's, so the parent's copy of it stands.
void ReplaceNode(Trees& tree, int r, int p) {
  tree.dad[r] = tree.dad[p];
  tree.son[r][0] = tree.son[p][0];
  tree.key[r][0] = tree.key[p][0];
  tree.son[r][1] = tree.son[p][1];
  tree.key[r][1] = tree.key[p][1];
  tree.dad[tree.son[p][0]] = static_cast<std::int16_t>(r);
  tree.dad[tree.son[p][1]] = static_cast<std::int16_t>(r);
  if (tree.son[tree.dad[p]][1] == p) {
    tree.son[tree.dad[p]][1] = static_cast<std::int16_t>(r);
  } else {
    tree.son[tree.dad[p]][0] = static_cast<std::int16_t>(r);
  }
  tree.dad[p] = NO_NODE;
}

// The order of the key (bytes 1..16 as two words, then byte 17) against
// the string of node q: negative, zero or positive.
inline int CompareWithNode(const unsigned char* text_buf, std::uint64_t key_high,
                           std::uint64_t key_low, unsigned key_last, int q) {
  const unsigned char* node = &text_buf[q];
  const std::uint64_t node_high = LoadBigEndian64(node + 1);
  if (key_high != node_high) return key_high > node_high ? 1 : -1;
  const std::uint64_t node_low = LoadBigEndian64(node + 9);
  if (key_low != node_low) return key_low > node_low ? 1 : -1;
  return static_cast<int>(key_last) - static_cast<int>(node[MATCH_MAX - 1]);
}

// Most nodes visited from the starting node before the search from the root
// is cheaper.
constexpr int NEAR_STEPS_MAX = 8;

}  // namespace

// A leaf goes below its in-order predecessor when that has no right child,
// and below its successor otherwise: so the two neighbours of r's string,
// found by stepping in order from a node near it, give the very link the
// search from the root ends at, and the same tree.
void InsertNear(TreeState& state, int r, int near) {
  Trees& tree = state.tree;
  const unsigned char* text_buf = state.text_buf;
  if (tree.dad[near] == NO_NODE || text_buf[near] != text_buf[r]) {
    InsertNode(state, r);
    return;
  }
  const unsigned char* key = &text_buf[r];
  const std::uint64_t key_high = LoadBigEndian64(key + 1);
  const std::uint64_t key_low = LoadBigEndian64(key + 9);
  const unsigned key_last = key[MATCH_MAX - 1];
  int order = CompareWithNode(text_buf, key_high, key_low, key_last, near);
  int steps = 0;
  while (order != 0) {
    // side 1: r lies after near, so its successor is looked at; side 0: its
    // predecessor.
    const int side = order > 0;
    int next = tree.son[near][side];
    const bool below = next != NO_NODE;
    if (below) {
      // The neighbour is the innermost node of the subtree on that side.
      while (tree.son[next][1 - side] != NO_NODE && ++steps < NEAR_STEPS_MAX) {
        next = tree.son[next][1 - side];
      }
    } else {
      // Up to the first ancestor near lies on the other side of.
      int from = near;
      next = tree.dad[from];
      while (next < RING_SIZE && tree.son[next][side] == from && ++steps < NEAR_STEPS_MAX) {
        from = next;
        next = tree.dad[from];
      }
      // Past the top node: near is the first or last of its tree.
      if (next >= RING_SIZE) next = NO_NODE;
    }
    if (++steps >= NEAR_STEPS_MAX) {
      InsertNode(state, r);
      return;
    }
    const int next_order =
        next == NO_NODE ? -order : CompareWithNode(text_buf, key_high, key_low, key_last, next);
    if (next_order == 0) {
      near = next;
      break;
    }
    if ((next_order > 0) != (order > 0)) {
      // r lies between near and next: the empty link of the two is its place.
      const int parent = below ? next : near;
      const int parent_side = below ? 1 - side : side;
      tree.son[r][0] = tree.son[r][1] = NO_NODE;
      tree.son[parent][parent_side] = static_cast<std::int16_t>(r);
      tree.key[parent][parent_side] = key_high;
      tree.dad[r] = static_cast<std::int16_t>(parent);
      return;
    }
    near = next;
    order = next_order;
  }
  ReplaceNode(tree, r, near);
}

void DeleteNode(TreeState& state, int p) {
  Trees& tree = state.tree;
  if (tree.dad[p] == NO_NODE) return;
  int q;
  // q's first word, for the parent's link; when q is empty it is never read.
  std::uint64_t q_key;
  if (tree.son[p][1] == NO_NODE) {
    q = tree.son[p][0];
    q_key = tree.key[p][0];
  } else if (tree.son[p][0] == NO_NODE) {
    q = tree.son[p][1];
    q_key = tree.key[p][1];
  } else {
    q = tree.son[p][0];
    if (tree.son[q][1] != NO_NODE) {
      do q = tree.son[q][1];
      while (tree.son[q][1] != NO_NODE);
      tree.son[tree.dad[q]][1] = tree.son[q][0];
      tree.key[tree.dad[q]][1] = tree.key[q][0];
      tree.dad[tree.son[q][0]] = tree.dad[q];
      tree.son[q][0] = tree.son[p][0];
      tree.key[q][0] = tree.key[p][0];
      tree.dad[tree.son[p][0]] = static_cast<std::int16_t>(q);
    }
    tree.son[q][1] = tree.son[p][1];
    tree.key[q][1] = tree.key[p][1];
    tree.dad[tree.son[p][1]] = static_cast<std::int16_t>(q);
    q_key = NodeKey(state.text_buf, q);
  }
  const int parent = tree.dad[p];
  tree.dad[q] = static_cast<std::int16_t>(parent);
  // Which child of its parent p is, is picked by address, not by a branch.
  std::int16_t* link = &tree.son[parent][0];
  std::uint64_t* link_key = &tree.key[parent][0];
  const bool right = tree.son[parent][1] == p;
  ChooseIf(right, link, &tree.son[parent][1]);
  ChooseIf(right, link_key, &tree.key[parent][1]);
  *link = static_cast<std::int16_t>(q);
  *link_key = q_key;
  tree.dad[p] = NO_NODE;
}

// One encoder's state: the trees and ring, its input and output blocks, and
// the optimal parse's window when it has one.
struct tosk::EncoderState {
  TreeState trees;
  unsigned char in_block[IO_BLOCK];
  unsigned char out_block[IO_BLOCK];
  std::unique_ptr<ParseWindow> window;
};

namespace {

// The next insert's walk starts at the top node of the tree of its first
// byte, already in the look-ahead: its links are fetched while the current
// walk runs. Only a hint: the tree may change before they are used.
inline void PrefetchNextWalk(const TreeState& state, int next) {
  const Trees& tree = state.tree;
  const int top = tree.son[ROOT_BASE + state.text_buf[next]][1];
  __builtin_prefetch(&tree.son[top][0]);
  __builtin_prefetch(&tree.son[top][1]);
  __builtin_prefetch(&tree.key[top][0]);
  __builtin_prefetch(&tree.key[top][1]);
}

// Whether the strings at r and near begin with the same NEAR_MIN_SHARED + 1
// bytes. Near the end of a reference the copy often goes on past it, and
// the source's node is still the nearer start.
inline bool SharesMoreThanNearMin(const unsigned char* text_buf, int r, int near) {
  constexpr std::uint64_t FIRST_BYTES = ~std::uint64_t{0} << (64 - 8 * (NEAR_MIN_SHARED + 1));
  return ((LoadBigEndian64(&text_buf[r]) ^ LoadBigEndian64(&text_buf[near])) & FIRST_BYTES) == 0;
}

// One whole run from the start state. Flattened so that the tree
// operations are inlined into the loop.
[[gnu::flatten]] tosk::EncodeResult RunEncode(TreeState& state, ByteInput& in, ByteOutput& out,
                                              const tosk::Progress& progress) {
  tosk::EncodeResult result;
  std::uint32_t printcount = 0;
  unsigned char* text_buf = state.text_buf;
  unsigned char code_buf[17];
  code_buf[0] = 0;
  int code_buf_ptr = 1;
  unsigned mask = 1;
  int s = 0;
  int r = RING_START;
  int len = StartRing(state, in, result);
  if (len == 0) return result;
  int c;
  for (int i = 1; i <= MATCH_MAX; ++i) InsertNode(state, r - i);
  InsertNode(state, r);
  // Whether the next position is already done: its byte read into the
  // ring, node s deleted and r + 1 inserted, with ahead_match the match
  // that insert found.
  bool ahead = false;
  Match ahead_match{};
  do {
    if (state.match_length > len) state.match_length = static_cast<std::int16_t>(len);
    if (state.match_length <= MATCH_THRESHOLD) {
      state.match_length = 1;
      code_buf[0] |= static_cast<unsigned char>(mask);
      code_buf[code_buf_ptr++] = text_buf[r];
    } else {
      code_buf[code_buf_ptr++] = static_cast<unsigned char>(state.match_position);
      code_buf[code_buf_ptr++] = static_cast<unsigned char>(
          ((state.match_position >> 4) & 0xF0) | (state.match_length - (MATCH_THRESHOLD + 1)));
    }
    mask = (mask << 1) & 0xFF;
    if (mask == 0) {
      out.Put(code_buf, static_cast<std::size_t>(code_buf_ptr));
      result.codesize += static_cast<std::uint32_t>(code_buf_ptr);
      code_buf[0] = 0;
      code_buf_ptr = 1;
      mask = 1;
      // A failed write ends the run; the caller reports it.
      if (out.failed()) break;
    }
    int last_match_length = state.match_length;
    // Inside a reference only the tree's shape matters, not the match found:
    // the string at r + k starts as the one at the source + k does, so its
    // place is found from that node. The last insert searches from the
    // root, for the next match.
    const int source = state.match_position;
    int i = 0;
    if (ahead) {
      // The first step of this item was taken with the last search.
      ahead = false;
      s = (s + 1) & (RING_SIZE - 1);
      r = (r + 1) & (RING_SIZE - 1);
      SetMatch(state, ahead_match);
      i = 1;
    }
    for (; i < last_match_length && (c = in.Get()) != -1; ++i) {
      DeleteNode(state, s);
      text_buf[s] = static_cast<unsigned char>(c);
      if (s < MATCH_MAX - 1) text_buf[s + RING_SIZE] = static_cast<unsigned char>(c);
      s = (s + 1) & (RING_SIZE - 1);
      r = (r + 1) & (RING_SIZE - 1);
      PrefetchNextWalk(state, r + 1);
      if (i + 1 < last_match_length) {
        const int near = (source + i + 1) & (RING_SIZE - 1);
        if (i + 1 < last_match_length - NEAR_MIN_SHARED ||
            SharesMoreThanNearMin(text_buf, r, near)) {
          InsertNear(state, r, near);
          continue;
        }
      }
      // A search from the root: the next position's insert (inside this
      // reference, or the first of the next item, which is made whatever
      // this search finds) runs beside it when the two go to different
      // trees and the node deleted between them is in neither's way.
      const int next = (r + 1) & (RING_SIZE - 1);
      const bool pairable = text_buf[r] != text_buf[next] &&
                            (state.tree.dad[s] == NO_NODE || text_buf[s] != text_buf[r]);
      const int c2 = pairable ? in.Get() : -1;
      if (c2 == -1) {
        InsertNode(state, r);
        continue;
      }
      DeleteNode(state, s);
      text_buf[s] = static_cast<unsigned char>(c2);
      if (s < MATCH_MAX - 1) text_buf[s + RING_SIZE] = static_cast<unsigned char>(c2);
      Match match_r, match_next;
      InsertPair(state, r, next, match_r, match_next);
      if (i + 1 < last_match_length) {
        ++i;
        s = (s + 1) & (RING_SIZE - 1);
        r = next;
        SetMatch(state, match_next);
      } else {
        SetMatch(state, match_r);
        ahead = true;
        ahead_match = match_next;
      }
    }
    result.textsize += static_cast<std::uint32_t>(i);
    if (result.textsize > printcount) {
      if (progress) progress(result.textsize);
      printcount += 1024;
    }
    while (i++ < last_match_length) {
      DeleteNode(state, s);
      s = (s + 1) & (RING_SIZE - 1);
      r = (r + 1) & (RING_SIZE - 1);
      if (--len) InsertNode(state, r);
    }
  } while (len > 0);
  if (code_buf_ptr > 1 && !out.failed()) {
    out.Put(code_buf, static_cast<std::size_t>(code_buf_ptr));
    result.codesize += static_cast<std::uint32_t>(code_buf_ptr);
  }
  result.write_failed = !out.Flush();
  result.read_failed = in.failed();
  return result;
}

// A run with the object's parse.
tosk::EncodeResult RunParse(tosk::EncoderState& state, ByteInput& in, ByteOutput& out,
                            const tosk::Progress& progress) {
  if (state.window) return RunBestEncode(state.trees, *state.window, in, out, progress);
  return RunEncode(state.trees, in, out, progress);
}

}  // namespace

namespace tosk {

// Left unset: InitTree sets all that a run reads before it writes it, and a
// page of the state (about 164 KB) is touched only when a run reaches it. A
// small file's run in a fresh tosk process then faults in a few pages, not
// all of them.
Encoder::Encoder(Parse parse) : state_(std::make_unique_for_overwrite<EncoderState>()) {
  if (parse == Parse::Best) state_->window = std::make_unique_for_overwrite<ParseWindow>();
}
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

EncodeResult Encoder::Encode(const Reader& read, const Writer& write, const Progress& progress) {
  ByteInput in(&read, state_->in_block);
  ByteOutput out(write, state_->out_block);
  return RunParse(*state_, in, out, progress);
}

EncodeResult Encoder::Encode(std::string_view input, std::string& output,
                             const Progress& progress) {
  ByteInput in(input);
  const Writer append = [&output](const unsigned char* data, std::size_t size) {
    output.append(reinterpret_cast<const char*>(data), size);
    return true;
  };
  ByteOutput out(append, state_->out_block);
  return RunParse(*state_, in, out, progress);
}

std::string Compress(std::string_view input, Parse parse) {
  std::string output;
  Encoder(parse).Encode(input, output);
  return output;
}

}  // namespace tosk
