// The rules for names; see names.h.
#include "format/names.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "format/ascii.h"
#include "format/code_page.h"

bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

ItemForm ReadItem(std::string_view item) {
  std::string_view path = WithoutStoredMark(item);
  return {path, path.size() == item.size()};
}

std::string_view WithoutStoredMark(std::string_view name) {
  if (!name.empty() && name.back() == STORED_MARK) name.remove_suffix(1);
  return name;
}

std::string WithSlashes(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return slashed;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::size_t LastComponentStart(std::string_view path) {
  std::size_t last = path.find_last_of("/\\");
  return last == std::string_view::npos ? 0 : last + 1;
}

std::string_view LastComponent(std::string_view path) {
  return path.substr(LastComponentStart(path));
}

std::string_view DirectoryPart(std::string_view path) {
  return path.substr(0, LastComponentStart(path));
}

std::size_t HostLastComponentStart(std::string_view path) {
  std::size_t last = path.rfind('/');
  return last == std::string_view::npos ? 0 : last + 1;
}

std::string_view HostLastComponent(std::string_view path) {
  return path.substr(HostLastComponentStart(path));
}

std::string_view HostDirectoryPart(std::string_view path) {
  return path.substr(0, HostLastComponentStart(path));
}

std::size_t FirstDotOfLastComponent(std::string_view name) {
  return name.find('.', LastComponentStart(name));
}

std::string CutAtFirstDot(const std::string& name) {
  return name.substr(0, FirstDotOfLastComponent(name));
}

// The stored name of an item counts separators, "\" and "/" alike, and
// never looks at what the components mean:
//   two or more: everything up to and including the second is dropped
//     C:\APP\DATA\MAP.DAT -> DATA\MAP.DAT    /opt/app/x.dat -> app\x.dat
//     DATA\SUB\FILE.DAT   -> FILE.DAT        ./x/y          -> y
//   exactly one: the text after it
//     A:\FILE.DAT -> FILE.DAT    DATA/FILE.DAT -> FILE.DAT    ./x -> x
//   none: the item whole
//     README -> README
// The caller writes the result with "\" for every separator and keeps the
// script's case.
std::string_view ReduceToStoredName(std::string_view path) {
  std::size_t first = std::string_view::npos, second = std::string_view::npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!IsPathSeparator(path[i])) continue;
    if (first == std::string_view::npos) {
      first = i;
    } else {
      second = i;
      break;
    }
  }
  if (second != std::string_view::npos) return path.substr(second + 1);
  if (first != std::string_view::npos) return path.substr(first + 1);
  return path;
}

NameForm ItemNameForm(std::string_view text) {
  std::string converted;
  if (Utf8ToCp437Exact(text.data(), text.size(), converted)) return NameForm::Utf8;
  return IsUtf8(text.data(), text.size()) ? NameForm::Utf8WithoutCodePage437
                                          : NameForm::CodePage437;
}

NameCheck MakeStoredName(std::string_view path, bool stored, char* name, int& name_length) {
  std::string_view host = ReduceToStoredName(path);
  // An item that is no UTF-8 was written in code page 437 as a whole.
  bool code_page = ItemNameForm(path) == NameForm::CodePage437;
  std::string reduced;
  if (code_page || !Utf8ToCp437Exact(host.data(), host.size(), reduced)) reduced.assign(host);
  std::size_t length = reduced.size() + (stored ? 1 : 0);
  if (length > NAME_FIELD_MAX - 1) return NameCheck::TooLong;
  for (std::size_t i = 0; i < reduced.size(); ++i)
    name[i] = IsPathSeparator(reduced[i]) ? '\\' : reduced[i];
  name[reduced.size()] = '\0';
  // A set must not hold a name that its unpacking would refuse.
  if (!IsRestorableName(name)) return NameCheck::NotRestorable;
  if (stored) name[reduced.size()] = STORED_MARK;
  name[length] = '\0';
  name_length = static_cast<int>(length);
  return NameCheck::Ok;
}

bool IsSafeName(const char* name) {
  if (name[0] == '\0') return false;
  // An absolute name is refused through its empty first component.
  for (const char* p = name; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    // A colon only ever means a drive (or a device) to the system that
    // wrote the volume; control bytes have no place in a file name.
    if (c == ':' || c < 0x20 || c == 0x7F) return false;
  }
  const char* start = name;
  for (;;) {
    const char* end = start;
    while (*end && !IsPathSeparator(*end)) ++end;
    std::size_t length = static_cast<std::size_t>(end - start);
    if (length == 0) return false;
    if (length == 1 && start[0] == '.') return false;
    if (length == 2 && start[0] == '.' && start[1] == '.') return false;
    if (*end == '\0') return true;
    start = end + 1;
  }
}

namespace {

bool FirstComponentIs(const char* name, const char* file) {
  std::size_t i = 0;
  for (; file[i]; ++i) {
    if (AsciiUpper(name[i]) != AsciiUpper(file[i])) return false;
  }
  return name[i] == '\0' || IsPathSeparator(name[i]);
}

}  // namespace

bool IsReservedName(const char* name) {
  // Restoring a file over the work file would feed it to the expansion in
  // place of the entry's data, and "del _" would then remove it; one over
  // the record or the lock would break the next run.
  // "_\X" too: a directory "_" would make every later work file fail.
  return FirstComponentIs(name, WORK_FILE) || FirstComponentIs(name, PART_RECORD) ||
         FirstComponentIs(name, PART_RECORD_NEW) || FirstComponentIs(name, PART_RECORD_OLD) ||
         FirstComponentIs(name, LOCK_FILE);
}

bool IsRestorableName(const char* name) {
  return IsSafeName(name) && !IsReservedName(name);
}

void HostName(const char* name, char* host) {
  std::string text = Cp437ToUtf8(name, std::strlen(name));
  std::size_t n = text.size() < HOST_NAME_MAX_SIZE - 1 ? text.size() : HOST_NAME_MAX_SIZE - 1;
  for (std::size_t i = 0; i < n; ++i) host[i] = text[i] == '\\' ? '/' : text[i];
  host[n] = '\0';
}

std::string RestoredNameKey(const char* name) {
  std::string key;
  for (char c : WithoutStoredMark(name)) key += IsPathSeparator(c) ? '\\' : AsciiUpper(c);
  return key;
}

bool HasControlCharacters(std::string_view host) {
  for (std::size_t i = 0; i < host.size(); ++i) {
    auto c = static_cast<unsigned char>(host[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < host.size()) {
      auto next = static_cast<unsigned char>(host[i + 1]);
      if (next >= 0x80 && next < 0xA0) return true;
    }
  }
  return false;
}

namespace {

// Appends "\xNN" for one byte.
void AppendEscape(std::string& out, unsigned char c) {
  constexpr char HEX[] = "0123456789ABCDEF";
  out += "\\x";
  out += HEX[c >> 4];
  out += HEX[c & 0x0F];
}

bool IsC0OrDelete(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// On a console that is not UTF-8 bytes go out as they are, and a terminal
// reads 0x80..0x9F as C1 controls (0x9B is CSI); the rest of code page 437
// prints as it is.
bool IsControlByte(unsigned char c) {
  return IsC0OrDelete(c) || (c >= 0x80 && c < 0xA0);
}

}  // namespace

void EscapeNameForConsole(const char* name, bool utf8_console, char* shown, std::size_t size) {
  if (size == 0) return;
  std::string out;
  for (const char* p = name; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (utf8_console ? IsC0OrDelete(c) : IsControlByte(c)) {
      AppendEscape(out, c);
    } else {
      out += *p;
    }
  }
  std::size_t n = out.size() < size - 1 ? out.size() : size - 1;
  out.copy(shown, n);
  shown[n] = '\0';
}

std::string ShownRestoredPath(std::string_view name, bool utf8_console) {
  std::string path;
  for (char c : name) path += c == '\\' ? '/' : AsciiUpper(c);
  char shown[SHOWN_NAME_MAX_SIZE];
  EscapeNameForConsole(path.c_str(), utf8_console, shown, sizeof shown);
  return shown;
}

std::string EscapeHostForConsole(const char* text, bool utf8_console) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::size_t n = std::strlen(text);
  for (std::size_t i = 0; i < n;) {
    unsigned char c = p[i];
    // ASCII, and every byte on a console that is not UTF-8, goes out as it
    // is unless it is a control byte.
    if (c < 0x80 || !utf8_console) {
      if (IsControlByte(c)) {
        AppendEscape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // One UTF-8 character: its code page 437 byte, or "?" when it has none;
    // a C1 control or bytes that are no UTF-8 shown as their bytes.
    std::size_t length = (c & 0xE0) == 0xC0   ? 2
                         : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4
                                              : 0;
    bool whole = length != 0 && i + length <= n;
    for (std::size_t k = 1; whole && k < length; ++k) whole = (p[i + k] & 0xC0) == 0x80;
    if (!whole) {
      AppendEscape(out, c);
      ++i;
      continue;
    }
    bool c1 = length == 2 && c == 0xC2 && p[i + 1] < 0xA0;
    std::string converted;
    if (c1) {
      for (std::size_t k = 0; k < length; ++k) AppendEscape(out, p[i + k]);
    } else if (Utf8ToCp437Exact(text + i, length, converted)) {
      out += converted;
    } else {
      out += '?';
    }
    i += length;
  }
  return out;
}
