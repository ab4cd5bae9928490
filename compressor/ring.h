// Constants of the compressed stream, shared by the encoder and the decoder.
#pragma once

// Positions in the ring are 12 bits wide and wrap modulo RING_SIZE.
constexpr int RING_SIZE = 4096;
// Longest reference.
constexpr int MATCH_MAX = 18;
// Matches this short or shorter are sent as literals; references carry 3..18.
constexpr int MATCH_THRESHOLD = 2;
// Where the first byte goes; positions before it start as spaces, the rest
// as zero bytes.
constexpr int RING_START = RING_SIZE - MATCH_MAX;
