// Fuzz target: the decoder on arbitrary input. Every stream expands to
// something; the checks are memory safety and agreement with a plain
// byte-at-a-time decoder of the same format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console.h"
#include "tosk_internal.h"

namespace {

std::string PlainDecode(const std::uint8_t* data, std::size_t size) {
  unsigned char ring[4096] = {};
  for (int i = 0; i < 4078; ++i) ring[i] = ' ';
  std::size_t at = 0;
  auto next = [&]() -> int { return at < size ? data[at++] : -1; };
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

void Discard(const char*, std::size_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  console_sink = Discard;
  std::string out = DecodeBuffer(std::string_view(reinterpret_cast<const char*>(data), size));
  if (out != PlainDecode(data, size)) std::abort();
  return 0;
}
