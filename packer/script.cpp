// The script of a packing run: reading it as text, cutting it into items,
// the name each item is stored under, and where its data goes.
#include "script.h"

#include <cerrno>
#include <cstring>

#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "safe_names.h"
#include "volume.h"

std::string script_buf(1, SCRIPT_END);
std::size_t script_cursor = 0;

void LoadScriptText(const char* data, std::size_t n) {
  script_buf.clear();
  script_buf.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    char c = data[i];
    if (c == SCRIPT_END) break;  // Ctrl-Z ends the text
    if (c == '\r') continue;     // dropped, not a separator
    script_buf.push_back(c);
  }
  script_buf.push_back(SCRIPT_END);
  script_cursor = 0;
}

void ReadScript() {
  int fd = platform.open_read(script_path);
  if (fd < 0) {
    PrintMessage(Message::ScriptNotFound);
    EndRun(EXIT_FAILED);
  }
  std::string raw;
  char chunk[65536];
  for (;;) {
    ssize_t got = platform.read(fd, chunk, sizeof chunk);
    if (got < 0) {
      int error = errno;
      platform.close(fd);
      PrintMessage(Message::DamagedVolume, HostText{script_path}, std::strerror(error));
      EndRun(EXIT_FAILED);
    }
    if (got == 0) break;
    raw.append(chunk, static_cast<std::size_t>(got));
  }
  platform.close(fd);
  LoadScriptText(raw.data(), raw.size());
}

// Spaces, tabs and line feeds separate items. A zero byte cannot stand in
// a path, so it separates too rather than cutting an item short unseen.
static bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\0';
}

bool NextItem(std::string_view& item) {
  std::size_t i = script_cursor;
  while (IsSeparator(script_buf[i])) ++i;
  if (script_buf[i] == SCRIPT_END) {
    script_cursor = i;
    return false;
  }
  std::size_t start = i;
  while (!IsSeparator(script_buf[i]) && script_buf[i] != SCRIPT_END) ++i;
  item = std::string_view(script_buf).substr(start, i - start);
  script_cursor = i;
  return true;
}

static bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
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
