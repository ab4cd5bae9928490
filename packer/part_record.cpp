// The record of a split file's first part; see part_record.h. Every file
// operation goes through the platform table.
#include "part_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "entry.h"
#include "floppy_image.h"
#include "names.h"
#include "platform/platform.h"
#include "volume.h"

namespace {

constexpr const char* PART_MAGIC = "kelvor part";
// Magic, volume number, name with its "!", length digits, four newlines,
// with room to spare.
constexpr std::size_t HEADER_MAX = 16 + 8 + NAME_FIELD_MAX + 16;
constexpr std::size_t LINE_MAX = NAME_FIELD_MAX + 2;
// No volume number: the volume's name does not end with one.
constexpr long NO_NUMBER = -1;

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCaseLetter(a[i]) != UpperCaseLetter(b[i])) return false;
  }
  return true;
}

// The number of a volume from its name: the digits after the first "." of
// its last component, as volumes are named.
long VolumeNumber(const char* volume) {
  std::size_t at = FirstDotOfLastComponent(volume);
  if (at == std::string_view::npos || volume[at + 1] == '\0') return NO_NUMBER;
  const char* dot = volume + at;
  long number = 0;
  int digits = 0;
  // A volume read from its floppy image is named by the image: "DISKS.3.img".
  std::string_view rest(dot + 1);
  for (std::string_view suffix : IMAGE_SUFFIXES) {
    if (rest.size() > suffix.size() &&
        EqualIgnoringCase(rest.substr(rest.size() - suffix.size()), suffix)) {
      rest.remove_suffix(suffix.size());
      break;
    }
  }
  if (rest.empty()) return NO_NUMBER;
  for (char c : rest) {
    if (c < '0' || c > '9' || ++digits > 5) return NO_NUMBER;
    number = number * 10 + (c - '0');
  }
  return number;
}

// The record's header for an entry; its length, or 0 when it does not fit.
std::size_t MakeHeader(const char* volume, const char* name, bool stored, std::int32_t length,
                       char* header) {
  long number = VolumeNumber(volume);
  int n = std::snprintf(header, HEADER_MAX, "%s\n%ld\n%s%s\n%ld\n", PART_MAGIC, number, name,
                        stored ? "!" : "", static_cast<long>(length));
  return n > 0 && static_cast<std::size_t>(n) < HEADER_MAX ? static_cast<std::size_t>(n) : 0;
}

// Reads one line, byte by byte so that the descriptor stays on the byte
// after it, and ends it at its newline; false when none comes within size
// bytes. Adds the bytes read to *total.
bool ReadLine(int fd, char* line, std::size_t size, std::size_t* total) {
  for (std::size_t n = 0; n < size; ++n) {
    if (platform.read(fd, line + n, 1) != 1) return false;
    if (line[n] == '\n') {
      line[n] = '\0';
      *total += n + 1;
      return true;
    }
  }
  return false;
}

// A line of decimal digits as a number, or -1.
long long ParseNumber(const char* line) {
  long long number = 0;
  if (!*line) return -1;
  for (const char* p = line; *p; ++p) {
    if (*p < '0' || *p > '9' || number > INT32_MAX) return -1;
    number = number * 10 + (*p - '0');
  }
  return number;
}

// Reads the header of an open record; the part's length, or -1 when the
// header is not whole or not for this entry of this volume: when the
// volume's name carries a number, the record must come from the volume
// numbered just before it.
std::int32_t ReadHeader(int fd, const char* volume, const char* name, bool stored,
                        std::size_t* header_size) {
  char magic[LINE_MAX], number[LINE_MAX], entry[LINE_MAX], length[LINE_MAX];
  std::size_t total = 0;
  if (!ReadLine(fd, magic, sizeof magic, &total) || !ReadLine(fd, number, sizeof number, &total) ||
      !ReadLine(fd, entry, sizeof entry, &total) || !ReadLine(fd, length, sizeof length, &total)) {
    return -1;
  }
  if (std::strcmp(magic, PART_MAGIC) != 0) return -1;
  std::size_t name_length = std::strlen(name);
  if (std::strncmp(entry, name, name_length) != 0 ||
      std::strcmp(entry + name_length, stored ? "!" : "") != 0) {
    return -1;
  }
  long current = VolumeNumber(volume);
  long long previous = ParseNumber(number);
  if (current != NO_NUMBER && (previous < 0 || previous != current - 1)) return -1;
  long long part = ParseNumber(length);
  if (part < 0 || part > INT32_MAX) return -1;
  *header_size = total;
  return static_cast<std::int32_t>(part);
}

}  // namespace

bool WritePartRecord(const char* volume, const char* name, bool stored, const char* source,
                     std::int32_t length) {
  char header[HEADER_MAX];
  std::size_t header_size = MakeHeader(volume, name, stored, length, header);
  if (header_size == 0) {
    errno = ENAMETOOLONG;
    return false;
  }
  int in = platform.open_read(source);
  if (in < 0) return false;
  int out = platform.create(PART_RECORD_NEW);
  if (out < 0) {
    int error = errno;
    platform.close(in);
    errno = error;
    return false;
  }
  // Synced before the rename, so that after a power cut the name never
  // stands for a record whose bytes did not reach the disk.
  bool ok = platform.write(out, header, header_size) &&
            CopyBytes(in, out, length) == CopyResult::Done && platform.sync(out);
  int error = errno;
  platform.close(in);
  if (!platform.close(out) && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !platform.rename_file(PART_RECORD_NEW, PART_RECORD)) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    platform.remove_file(PART_RECORD_NEW);
    errno = error;
  }
  return ok;
}

int OpenPartRecord(const char* volume, const char* name, bool stored, std::int32_t* length) {
  int fd = platform.open_read(PART_RECORD);
  if (fd < 0) return -1;
  std::size_t header_size = 0;
  std::int32_t part = ReadHeader(fd, volume, name, stored, &header_size);
  // A record always holds exactly the bytes its header counts.
  if (part < 0 || platform.file_length(fd) != static_cast<long long>(header_size) + part) {
    platform.close(fd);
    return -1;
  }
  *length = part;
  return fd;
}

void RemovePartRecord() {
  platform.remove_file(PART_RECORD_NEW);
  platform.remove_file(PART_RECORD);
}
