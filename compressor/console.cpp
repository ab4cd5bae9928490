// Console output: formatted lines, and code page 437 texts converted for a
// UTF-8 terminal.
#include "console.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "locale_rule.h"

namespace {

void WriteStdout(const char* data, std::size_t size) {
  // Output that could not be written is dropped without a retry, and the stream's error flag is
  // cleared so that it does not stick.
  if (std::fwrite(data, 1, size, stdout) != size) std::clearerr(stdout);
}

// Code points of code page 437 bytes 0x80..0xFF.
const char16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Whether the user's locale wants UTF-8 (ConsoleTakesUtf8: a locale that
// cannot be set is judged by its name); asked only when a text needs it.
bool LocaleIsUtf8() {
  // -1 means not asked yet; the answer is then kept for the life of the process.
  static int utf8 = -1;
  if (utf8 < 0) {
    // Must come before nl_langinfo, which describes the locale in force. As a separate statement
    // it is sure to run first, since the order in which call arguments are evaluated is
    // unspecified.
    const bool locale_set = std::setlocale(LC_CTYPE, "") != nullptr;
    utf8 = ConsoleTakesUtf8(locale_set, nl_langinfo(CODESET), std::getenv("LC_ALL"),
                            std::getenv("LC_CTYPE"), std::getenv("LANG"));
  }
  return utf8 == 1;
}

}  // namespace

ConsoleSink console_sink = WriteStdout;

void Print(const char* format, ...) {
  char line[1024];
  std::va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the full length without the terminator, so 1023 characters still fit, while
  // 1024 would have lost the last one.
  if (static_cast<std::size_t>(n) < sizeof line) {
    console_sink(line, static_cast<std::size_t>(n));
    return;
  }
  // Longer than the line buffer (a long file name): format straight out.
  va_start(args, format);
  (void)std::vfprintf(stdout, format, args);
  va_end(args);
}

// Returns the number of bytes written and adds no terminator, so callers must use the count.
std::size_t Cp437ToUtf8(const char* text, char* out, std::size_t out_size) {
  std::size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // Asks for four free bytes although a character takes at most three, so none is ever split.
    // Text that does not fit is left out.
    if (n + 4 > out_size) break;
    if (*p < 0x80) {
      out[n++] = static_cast<char>(*p);
      continue;
    }
    // Byte 0x80 gives 0x00C7, below 0x800, and becomes C3 87. Byte 0xB0 gives 0x2591 and becomes
    // the three bytes E2 96 91.
    unsigned code = CP437_HIGH[*p - 0x80];
    if (code < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (code >> 6));
    } else {
      out[n++] = static_cast<char>(0xE0 | (code >> 12));
      out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out[n++] = static_cast<char>(0x80 | (code & 0x3F));
  }
  return n;
}

std::string ConsoleText(const char* text) {
  std::string shown;
  // Four is the smallest size with which Cp437ToUtf8 converts a character; with three it would
  // return 0 and the character would vanish.
  char converted[4];
  for (const char* p = text; *p; ++p) {
    // The ASCII test comes first, so a purely ASCII text never causes the locale to be set.
    if (static_cast<unsigned char>(*p) < 0x80 || !LocaleIsUtf8()) {
      shown += *p;
    } else {
      const char one[2] = {*p, '\0'};
      shown.append(converted, Cp437ToUtf8(one, converted, sizeof converted));
    }
  }
  return shown;
}

void Say(const char* text) {
  std::string shown = ConsoleText(text);
  console_sink(shown.data(), shown.size());
}

bool OutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

bool EnvironmentAsksForEnglish() {
  // Variables that are not set arrive as null pointers.
  return LocaleAsksForEnglish(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                              std::getenv("LANG"));
}
