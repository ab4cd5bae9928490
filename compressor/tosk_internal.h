// Internals shared between the compressor and its tests, fuzzers and
// benchmarks: the match-finding trees, the counters, a state reset, and
// Encode/Decode driven on memory buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ring.h"

extern std::uint16_t match_position;
extern std::int16_t match_length;
extern std::uint32_t textsize;
extern std::uint32_t codesize;
extern std::uint32_t printcount;

void InitTree();
// Clears every link of the match-finding trees.
void ResetTree();
void InsertNode(int r);
void DeleteNode(int p);

// Puts all of the compressor's state back as it is at process start, so
// many runs can share one process.
void ResetState();

// One whole run on memory, from a fresh state. Console output goes to
// console_sink as usual.
std::string EncodeBuffer(std::string_view input);
std::string DecodeBuffer(std::string_view input);
