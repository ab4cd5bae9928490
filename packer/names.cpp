// The rules for names; see names.h.
#include "names.h"

#include <cstring>
#include <string>

#include "code_page.h"

bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}

std::size_t FirstDotOfLastComponent(std::string_view name) {
  std::size_t last = name.find_last_of("/\\");
  std::size_t component = last == std::string_view::npos ? 0 : last + 1;
  return name.find('.', component);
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

NameCheck MakeStoredName(std::string_view path, bool stored, char* name, int& name_length) {
  std::string_view reduced = ReduceToStoredName(path);
  std::size_t length = reduced.size() + (stored ? 1 : 0);
  if (length > NAME_FIELD_MAX - 1) return NameCheck::TooLong;
  for (std::size_t i = 0; i < reduced.size(); ++i)
    name[i] = IsPathSeparator(reduced[i]) ? '\\' : reduced[i];
  name[reduced.size()] = '\0';
  // A set must not hold a name that its unpacking would refuse.
  if (!IsRestorableName(name)) return NameCheck::NotRestorable;
  if (stored) name[reduced.size()] = '!';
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
    if (UpperCaseLetter(name[i]) != UpperCaseLetter(file[i])) return false;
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

void ShownName(const char* name, char* shown, std::size_t size) {
  if (size == 0) return;
  std::size_t i = 0;
  for (; name[i] && i + 1 < size; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    shown[i] = (c < 0x20 || c == 0x7F) ? '?' : name[i];
  }
  shown[i] = '\0';
}
