// Checking stored names and turning them into host paths; see safe_names.h.
#include "safe_names.h"

#include <cstring>
#include <string>

#include "part_record.h"
#include "platform/platform.h"

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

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
    while (*end && !IsSeparator(*end)) ++end;
    std::size_t length = static_cast<std::size_t>(end - start);
    if (length == 0) return false;
    if (length == 1 && start[0] == '.') return false;
    if (length == 2 && start[0] == '.' && start[1] == '.') return false;
    if (*end == '\0') break;
    start = end + 1;
  }
  // Restoring a file over the work file would feed it to the expansion in
  // place of the entry's data, and "del _" would then remove it.
  return std::strcmp(name, WORK_FILE) != 0;
}

bool IsRestorableName(const char* name) {
  return IsSafeName(name) && !IsPartRecordName(name);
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
