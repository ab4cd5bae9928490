// The encoder's state and its tree operations, shared between the encoder
// and the tests that check the trees themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ring.h"

// Empty link in the match-finding trees, and "in no tree".
constexpr int NO_NODE = RING_SIZE;
// Size of text_buf: the ring plus a mirror of its first MATCH_MAX - 1 bytes,
// so a MATCH_MAX-byte comparison from any position reads straight on.
constexpr std::size_t TEXT_BUF_SIZE = RING_SIZE + MATCH_MAX - 1;
// Node indices of the 256 roots: ROOT_BASE + c is the tree of byte c.
constexpr int ROOT_BASE = RING_SIZE + 1;

// The links of the 256 trees over ring positions: son[p][0] is node p's
// left child, son[p][1] its right child, and son[ROOT_BASE + c][1] the top
// node of the tree of byte c. A node's string does not change while the
// node is in a tree, so each link also keeps bytes 1..8 of its child's
// string as a big-endian word (key[p][side] beside son[p][side]): a search
// step reads the child and its first word at once. Both sides of a node sit
// side by side, so a step touches two cache lines, not four.
// Roots have left links too, never used, so that a link is addressed the
// same way on either side of any node, roots included.
struct Trees {
  std::int16_t son[ROOT_BASE + 256][2];
  std::uint64_t key[ROOT_BASE + 256][2];
  std::int16_t dad[RING_SIZE + 1];
};

// One encoder's trees and ring, and the result of the last InsertNode.
// text_buf bytes RING_SIZE.. mirror bytes 0.. once input is stored there,
// and hold zero bytes before that.
struct TreeState {
  Trees tree;
  unsigned char text_buf[TEXT_BUF_SIZE];
  std::uint16_t match_position;
  std::int16_t match_length;
};

// Empties the trees (every node in no tree) and puts text_buf back to zero
// bytes, match_position and match_length to 0.
void InitTree(TreeState& state);
// Inserts position r into the tree of byte text_buf[r] and sets
// match_position/match_length to the longest match met on the way; an equal
// 18-byte string already in the tree leaves it, r taking its place.
void InsertNode(TreeState& state, int r);
// Inserts position r as InsertNode does, into the very same place, but
// found by stepping in order from node near, which should hold a string
// close to r's; match_position/match_length are left as they are. Falls
// back to InsertNode when near is in no tree, in another tree, or far off.
void InsertNear(TreeState& state, int r, int near);
// Removes position p from its tree; nothing when p is in no tree.
void DeleteNode(TreeState& state, int p);
