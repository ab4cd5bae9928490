// The split rule; see split.h.
#include "format/split.h"

#include <cstdint>

std::int64_t LargestFileLength(std::int32_t overhead) {
  return INT32_MAX - std::int64_t{overhead};
}

// The rule, to the byte:
//   used + length + overhead <= capacity: the file stays whole here;
//   otherwise room = capacity - used and total = length + overhead:
//     min(total, room) > overhead: the first entry takes what fills the
//       volume exactly (part = min(total, room) - overhead), the rest goes
//       into the next volume as a continuation, however large;
//     else not one data byte fits: the whole file starts the next volume.
Split DecideSplit(std::int32_t used, std::int32_t capacity, std::int32_t file_length,
                  std::int32_t overhead) {
  std::int64_t total = std::int64_t{file_length} + overhead;
  if (std::int64_t{used} + total <= capacity) return {false, file_length, 0};
  std::int64_t room = std::int64_t{capacity} - used;
  std::int64_t part = total < room ? total : room;
  if (part > overhead) {
    part -= overhead;
    return {false, static_cast<std::int32_t>(part), static_cast<std::int32_t>(file_length - part)};
  }
  return {true, file_length, 0};
}
