// Console output to standard output and standard error. Texts are code
// page 437 bytes; they are shown as UTF-8 when the locale's character set is
// UTF-8 (or, for a locale that cannot be set, when its name says UTF-8),
// else written as they are. Output is unbuffered, so it keeps its
// order with what a child prints.
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format/code_page.h"
#include "locale_rule.h"
#include "platform.h"
#include "posix_internal.h"

namespace {

constexpr std::size_t CONSOLE_BUF_SIZE = 4096;

void WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

bool ConsoleIsUtf8() {
  static const bool utf8 = [] {
    const bool locale_set = std::setlocale(LC_CTYPE, "") != nullptr;
    return ConsoleTakesUtf8(locale_set, nl_langinfo(CODESET), std::getenv("LC_ALL"),
                            std::getenv("LC_CTYPE"), std::getenv("LANG"));
  }();
  return utf8;
}

namespace {

void PrintTo(int fd, const char* text, std::size_t n) {
  if (!ConsoleIsUtf8()) {
    WriteAll(fd, text, n);
    return;
  }
  char console_buf[CONSOLE_BUF_SIZE];
  std::size_t used = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (used + CP437_UTF8_MAX > CONSOLE_BUF_SIZE) {
      WriteAll(fd, console_buf, used);
      used = 0;
    }
    used += Cp437ByteToUtf8(static_cast<unsigned char>(text[i]), console_buf + used);
  }
  WriteAll(fd, console_buf, used);
}

}  // namespace

std::string ConsoleBytes(std::string_view text) {
  if (!ConsoleIsUtf8()) return std::string(text);
  std::string bytes;
  char utf8[CP437_UTF8_MAX];
  for (char c : text) {
    bytes.append(utf8, Cp437ByteToUtf8(static_cast<unsigned char>(c), utf8));
  }
  return bytes;
}

void PosixPrint(const char* text, std::size_t n) {
  PrintTo(STDOUT_FILENO, text, n);
}

void PosixPrintError(const char* text, std::size_t n) {
  PrintTo(STDERR_FILENO, text, n);
}

void PosixPrintBytes(const char* text, std::size_t n) {
  WriteAll(STDOUT_FILENO, text, n);
}
