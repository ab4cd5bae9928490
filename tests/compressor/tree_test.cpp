// The match-finding trees on their own: after any mix of inserts and
// deletes every tree is a search tree in byte order, parents and children
// agree, each link's cached word is its child's, and every match reported
// is real.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"
#include "tosk_internal.h"

namespace {

std::uint64_t WordAt(const TreeState& s, int p) {
  std::uint64_t v = 0;
  for (int k = 1; k <= 8; ++k) v = v << 8 | s.text_buf[p + k];
  return v;
}

// Checks the links below node and appends the nodes of its subtree, itself
// included, in order.
void Walk(const TreeState& s, int node, std::vector<int>& order) {
  const Trees& t = s.tree;
  for (int side = 0; side < 2; ++side) {
    const int child = side ? t.son[node][1] : t.son[node][0];
    if (child == NO_NODE) continue;
    ASSERT_EQ(t.dad[child], node);
    ASSERT_EQ(side ? t.key[node][1] : t.key[node][0], WordAt(s, child)) << "link to " << child;
    if (side) order.push_back(node);
    Walk(s, child, order);
  }
  if (t.son[node][1] == NO_NODE) order.push_back(node);
}

void CheckTrees(const TreeState& s) {
  std::size_t reachable = 0;
  for (int c = 0; c < 256; ++c) {
    const int root = ROOT_BASE + c;
    std::vector<int> order;
    const int top = s.tree.son[root][1];
    if (top == NO_NODE) continue;
    ASSERT_EQ(s.tree.dad[top], root);
    ASSERT_EQ(s.tree.key[root][1], WordAt(s, top));
    Walk(s, top, order);
    const std::vector<int>& nodes = order;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      ASSERT_EQ(s.text_buf[nodes[k]], c);
      if (k > 0) {
        ASSERT_LT(std::memcmp(&s.text_buf[nodes[k - 1] + 1], &s.text_buf[nodes[k] + 1], 17), 0)
            << "nodes " << nodes[k - 1] << " and " << nodes[k];
      }
    }
    reachable += nodes.size();
  }
  std::size_t linked = 0;
  for (int p = 0; p < RING_SIZE; ++p) linked += s.tree.dad[p] != NO_NODE;
  EXPECT_EQ(reachable, linked);
}

TEST(Trees, StayOrderedAndReportRealMatches) {
  auto state = std::make_unique<TreeState>();
  InitTree(*state);
  // Three letters: long shared prefixes, equal 18-byte strings, all depths.
  const std::string data = e2e::MakeData(e2e::DataKind::Random, RING_SIZE, 5);
  for (int p = 0; p < RING_SIZE; ++p)
    state->text_buf[p] = static_cast<unsigned char>('a' + (data[p] & 0xFF) % 3);
  std::memcpy(state->text_buf + RING_SIZE, state->text_buf, MATCH_MAX - 1);
  for (int round = 0; round < 3; ++round) {
    for (int r = round; r < RING_SIZE; r += 1 + round) {
      // As in the encoder, a position leaves its tree before it comes back.
      DeleteNode(*state, r);
      InsertNode(*state, r);
      const int length = state->match_length;
      ASSERT_GE(length, 0);
      ASSERT_LE(length, MATCH_MAX);
      ASSERT_EQ(std::memcmp(&state->text_buf[r], &state->text_buf[state->match_position], length),
                0)
          << "insert " << r;
      // A full match replaced the older node.
      if (length == MATCH_MAX) {
        ASSERT_EQ(state->tree.dad[state->match_position], NO_NODE);
      }
    }
    CheckTrees(*state);
    for (int p = round; p < RING_SIZE; p += 2 + round) DeleteNode(*state, p);
    CheckTrees(*state);
  }
}

// The trees of two states agree link for link, dad for dad and word for
// word, over the nodes that are in a tree.
void ExpectSameTrees(const TreeState& a, const TreeState& b, int r, int near) {
  for (int p = 0; p < RING_SIZE; ++p) {
    ASSERT_EQ(a.tree.dad[p], b.tree.dad[p]) << "node " << p << ", insert " << r << " near " << near;
    if (a.tree.dad[p] == NO_NODE) continue;
    for (int side = 0; side < 2; ++side) {
      ASSERT_EQ(a.tree.son[p][side], b.tree.son[p][side])
          << "node " << p << " side " << side << ", insert " << r << " near " << near;
      if (a.tree.son[p][side] != NO_NODE) {
        ASSERT_EQ(a.tree.key[p][side], b.tree.key[p][side]);
      }
    }
  }
  for (int c = 0; c < 256; ++c)
    ASSERT_EQ(a.tree.son[ROOT_BASE + c][1], b.tree.son[ROOT_BASE + c][1]);
}

TEST(Trees, InsertNearBuildsTheTreeTheRootSearchBuilds) {
  // Three letters, then stretches copied from earlier on: strings that
  // share long prefixes, equal 18-byte strings, and nodes close in order.
  const std::string data = e2e::MakeData(e2e::DataKind::Random, RING_SIZE, 9);
  unsigned char ring[RING_SIZE];
  for (int p = 0; p < RING_SIZE; ++p) {
    ring[p] = static_cast<unsigned char>('a' + (data[p] & 0xFF) % 3);
    if (p >= 600 && (data[p] & 0x70) != 0) ring[p] = ring[p - 1 - (data[p - 1] & 0xFF) % 300];
  }
  auto root_search = std::make_unique<TreeState>();
  auto near_steps = std::make_unique<TreeState>();
  for (TreeState* s : {root_search.get(), near_steps.get()}) {
    InitTree(*s);
    std::memcpy(s->text_buf, ring, RING_SIZE);
    std::memcpy(s->text_buf + RING_SIZE, ring, MATCH_MAX - 1);
  }
  for (int r = 0; r < RING_SIZE; ++r) {
    DeleteNode(*root_search, r);
    DeleteNode(*near_steps, r);
    // Near nodes as the encoder picks them (the node after the one that
    // matched the string before), plain neighbours in the ring, and any node.
    const int kind = r % 3;
    int near = kind == 0   ? (root_search->match_position + 1) % RING_SIZE
               : kind == 1 ? (r + RING_SIZE - 1 - (data[r] & 0xFF) % 8) % RING_SIZE
                           : (data[r] & 0xFF) * 16 % RING_SIZE;
    InsertNode(*root_search, r);
    InsertNear(*near_steps, r, near);
    ExpectSameTrees(*root_search, *near_steps, r, near);
    if (HasFatalFailure()) return;
  }
  CheckTrees(*near_steps);
}

}  // namespace
