// The stream reader written the plainest way: one byte at a time, a
// 4096-byte ring with explicit wrapping. Tests and the decoder's fuzz target
// check the real decoder against it.
#pragma once

#include <string>
#include <string_view>

inline std::string PlainDecode(std::string_view in) {
  unsigned char ring[4096] = {};
  for (int i = 0; i < 4078; ++i) ring[i] = ' ';
  std::size_t at = 0;
  auto next = [&]() -> int { return at < in.size() ? static_cast<unsigned char>(in[at++]) : -1; };
  std::string out;
  unsigned r = 4078, flags = 0;
  for (;;) {
    int c;
    if (((flags >>= 1) & 0x100) == 0) {
      if ((c = next()) < 0) break;
      flags = static_cast<unsigned>(c) | 0xFF00;
    }
    if (flags & 1) {
      if ((c = next()) < 0) break;
      out += static_cast<char>(c);
      ring[r] = static_cast<unsigned char>(c);
      r = (r + 1) & 4095;
    } else {
      int i = next();
      if (i < 0) break;
      int j = next();
      if (j < 0) break;
      i |= (j & 0xF0) << 4;
      for (int k = 0; k <= (j & 0x0F) + 2; ++k) {
        unsigned char b = ring[(i + k) & 4095];
        out += static_cast<char>(b);
        ring[r] = b;
        r = (r + 1) & 4095;
      }
    }
  }
  return out;
}

// How a stream ends, found group by group the plainest way: 0 whole, 1 cut
// inside a reference, 2 a flag byte with no item, 3 a literal announced by
// the last flag byte but missing (the codes of tosk::StreamFault in order).
// offset is the offset of the last group's flag byte when the end is
// damaged, 0 otherwise.
struct PlainEnd {
  int fault = 0;
  std::size_t offset = 0;
};
inline PlainEnd PlainStreamEnd(std::string_view in) {
  std::size_t at = 0;
  while (at < in.size()) {
    const std::size_t group = at;
    const unsigned flags = static_cast<unsigned char>(in[at++]);
    for (int k = 0; k < 8; ++k) {
      const std::size_t item = (flags >> k) & 1 ? 1 : 2;
      const std::size_t left = in.size() - at;
      if (left >= item) {
        at += item;
        continue;
      }
      if (left == 1) return {1, group};
      if (at == group + 1) return {2, group};
      if ((flags >> k) != 0) return {3, group};
      return {};
    }
  }
  return {};
}
