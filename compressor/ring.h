// Constants of the compressed stream and the ring buffer shared by both
// directions.
#pragma once

#include <cstddef>

// Positions in the ring are 12 bits wide and wrap modulo RING_SIZE.
constexpr int RING_SIZE = 4096;
// Longest reference.
constexpr int MATCH_MAX = 18;
// Matches this short or shorter are sent as literals; references carry 3..18.
constexpr int MATCH_THRESHOLD = 2;
// Empty link in the match-finding trees, and "in no tree".
constexpr int NO_NODE = RING_SIZE;
// Where the first input byte goes; positions before it start as spaces.
constexpr int RING_START = RING_SIZE - MATCH_MAX;
// Size of text_buf: the ring plus a mirror of its first MATCH_MAX - 1 bytes, so
// a MATCH_MAX-byte comparison from any position reads straight on.
constexpr std::size_t TEXT_BUF_SIZE = RING_SIZE + MATCH_MAX - 1;

// The encoder's ring; bytes RING_SIZE.. mirror bytes 0.. once input is stored
// there, and hold zero bytes before that.
extern unsigned char text_buf[TEXT_BUF_SIZE];
