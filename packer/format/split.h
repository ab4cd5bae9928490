// Where the data of one file goes among the volumes: whole into the current
// volume, split across its end, or whole into the next one.
#pragma once

#include <cstdint>

struct Split {
  bool next_volume_first;  // the whole file starts a new volume
  std::int32_t part;       // data bytes of the first entry
  std::int32_t rest;       // data bytes of the continuation; 0: no split
};

// The largest file length an entry can describe with a name of this
// overhead, so that every sum of the split rule stays within 32 bits.
std::int64_t LargestFileLength(std::int32_t overhead);

// The split rule. file_length must not exceed LargestFileLength(overhead).
// Sums are taken wide so that an oversized earlier file or a negative
// capacity cannot wrap around into a wrong placement.
Split DecideSplit(std::int32_t used, std::int32_t capacity, std::int32_t file_length,
                  std::int32_t overhead);
