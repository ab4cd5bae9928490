// Code page 437 to and from UTF-8; see code_page.h.
#include "format/code_page.h"

#include <cstdint>

namespace {

// Unicode code points of the bytes 0x80..0xFF of code page 437.
constexpr std::uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

}  // namespace

// Returns one to three bytes and writes no terminator, so the caller must use the returned length.
std::size_t Cp437ByteToUtf8(unsigned char c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  std::uint16_t u = CP437_HIGH[c - 0x80];
  // The table's accented letters lie below 0x800 and need two bytes: 0x82 maps to 0x00E9, written
  // as C3 A9.
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  // Box and shade characters need three bytes: 0xB0 maps to 0x2591, written as E2 96 91.
  out[0] = static_cast<char>(0xE0 | (u >> 12));
  out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (u & 0x3F));
  return 3;
}

std::string Cp437ToUtf8(const char* text, std::size_t n) {
  std::string out;
  // Exact for plain ASCII; text with higher bytes outgrows it and the string reallocates.
  out.reserve(n);
  char bytes[CP437_UTF8_MAX];
  for (std::size_t i = 0; i < n; ++i) {
    out.append(bytes, Cp437ByteToUtf8(static_cast<unsigned char>(text[i]), bytes));
  }
  return out;
}

std::string Utf8ToCp437(const char* text, char missing) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    // Every code page 437 character has a UTF-8 form of two or three bytes.
    std::uint32_t u = 0;
    // Zero marks a stray continuation byte or a four-byte lead, neither of which can lead to a
    // table entry.
    int length = (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : 0;
    int i = 1;
    if (length) {
      u = *p & (length == 2 ? 0x1F : 0x0F);
      // The terminating zero is no continuation byte, so a sequence cut by the end of the text
      // stops here without reading past it.
      for (; i < length && (p[i] & 0xC0) == 0x80; ++i) u = (u << 6) | (p[i] & 0x3F);
    }
    char shown = missing;
    if (length && i == length) {
      for (int c = 0; c < 128; ++c) {
        if (CP437_HIGH[c] == u) shown = static_cast<char>(0x80 + c);
      }
    } else {
      // Counting restarts after the lead byte, so a whole broken run gives one replacement: E2 94
      // 41 becomes missing, then "A".
      i = 1;
      // Skip the rest of a longer or broken sequence.
      while ((p[i] & 0xC0) == 0x80) ++i;
    }
    out += shown;
    p += i;
  }
  return out;
}

// On false, out keeps whatever was converted before the refusal, so callers must not use it then.
// Zero bytes within n are converted like other ASCII.
bool Utf8ToCp437Exact(const char* text, std::size_t n, std::string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out += static_cast<char>(p[i++]);
      continue;
    }
    // Every code page 437 character above 0x7F is a two- or three-byte form.
    std::size_t length = (p[i] & 0xE0) == 0xC0 ? 2 : (p[i] & 0xF0) == 0xE0 ? 3 : 0;
    // The bound is checked before the continuation bytes are read, since the text need not be
    // terminated.
    if (length == 0 || i + length > n) return false;
    std::uint32_t u = p[i] & (length == 2 ? 0x1F : 0x0F);
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      u = (u << 6) | (p[i + k] & 0x3F);
    }
    // An overlong form would let two byte strings stand for one name.
    if (u < (length == 2 ? 0x80u : 0x800u)) return false;
    int found = -1;
    for (int c = 0; c < 128; ++c) {
      if (CP437_HIGH[c] == u) found = c;
    }
    if (found < 0) return false;
    // The table index gives the byte back: C3 A9 decodes to 0xE9, found at index 2, so 0x82 is
    // appended.
    out += static_cast<char>(0x80 + found);
    i += length;
  }
  return true;
}

// ItemNameForm calls this after an exact conversion fails, to tell real UTF-8 with unmappable
// characters from code page 437 bytes. Empty text counts as well-formed.
bool IsUtf8(const char* text, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = (p[i] & 0xE0) == 0xC0   ? 2
                         : (p[i] & 0xF0) == 0xE0 ? 3
                         : (p[i] & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (length == 0 || i + length > n) return false;
    // Drops the lead byte's length marker: the mask is 0x1F, 0x0F or 0x07 for two, three or four
    // bytes.
    std::uint32_t u = p[i] & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      u = (u << 6) | (p[i + k] & 0x3F);
    }
    // Indexed by sequence length; the first two slots are only padding, as length is 2 to 4 here.
    constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    // Continuation bits alone do not rule these out: ED A0 80 decodes to the surrogate 0xD800, and
    // F4 90 80 80 to 0x110000, just past the last code point.
    if (u < SMALLEST[length] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}
