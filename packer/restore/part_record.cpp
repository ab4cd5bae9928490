// The record of a split file's first part; see part_record.h. Every file
// operation goes through the platform table.
#include "restore/part_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "format/ascii.h"
#include "format/entry.h"
#include "format/names.h"
#include "format/volume_name.h"
#include "platform/platform.h"
#include "restore/own_files.h"
#include "set/floppy_image.h"
#include "set/volume.h"

namespace {

constexpr const char* PART_MAGIC = "kelvor part";
// A volume's last component: a file name.
constexpr std::size_t VOLUME_LINE_MAX = 256;
// Magic, volume, name with its "!", length digits, digest, five newlines.
constexpr std::size_t DIGEST_DIGITS = 64;
constexpr std::size_t HEADER_MAX = 16 + VOLUME_LINE_MAX + NAME_FIELD_MAX + 16 + DIGEST_DIGITS + 1;
constexpr std::size_t LINE_MAX = VOLUME_LINE_MAX + 2;
constexpr long long NO_NUMBER = -1;

// The part of a volume's name before its first dot, folded.
std::string VolumeBase(const std::string& volume) {
  return AsciiUpperCase(std::string_view(volume).substr(0, volume.find('.')));
}

std::size_t MakeRecord(const char* volume, const char* name, bool stored, const RecordedPart& part,
                       char* header) {
  std::string component = volume ? std::string(LastComponent(volume)) : std::string();
  if (component.size() >= VOLUME_LINE_MAX || component.find('\n') != std::string::npos) {
    component.clear();  // no name to prove anything by
  }
  int n = std::snprintf(header, HEADER_MAX, "%s\n%s\n%s%s\n%ld\n%s\n", PART_MAGIC,
                        component.c_str(), name, stored ? "!" : "", static_cast<long>(part.length),
                        DigestHex(part.digest).c_str());
  return n > 0 && static_cast<std::size_t>(n) < HEADER_MAX ? static_cast<std::size_t>(n) : 0;
}

// Reads one line, byte by byte so that the descriptor stays on the byte
// after it, and ends it at its newline; false when none comes within size
// bytes. Adds the bytes read to *total.
bool ReadLine(const Platform& platform, int fd, char* line, std::size_t size, std::size_t* total) {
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

// Whether a record left by the volume recorded may be continued in the
// volume current: names prove something only where both are numbered
// volumes of one set (the same name before the dot), and then only the
// volume numbered just after it continues it. Any other pair (a pipe,
// /dev/stdin each time, a renamed volume) is left to the part's content.
bool MayContinueIn(const char* recorded, const char* current) {
  if (!*recorded) return true;  // taken over from a work file: nothing known
  std::string from = AsciiUpperCase(recorded);
  std::string here = AsciiUpperCase(LastComponent(current));
  long long from_number = VolumeNumber(from.c_str());
  long long here_number = VolumeNumber(here.c_str());
  if (from_number == NO_NUMBER || here_number == NO_NUMBER) return true;
  return VolumeBase(from) != VolumeBase(here) || from_number + 1 == here_number;
}

// The digest of the first length bytes of the open file, read from where
// it stands; false with errno set when fewer can be read.
bool DigestOf(const Platform& platform, int fd, std::int32_t length, Sha256Digest* digest) {
  Sha256 sha;
  char buffer[COPY_BUF_SIZE];
  std::int32_t left = length;
  while (left > 0) {
    std::size_t want = std::min<std::size_t>(sizeof buffer, static_cast<std::size_t>(left));
    ReadResult got = platform.read(fd, buffer, want);
    if (!got.Ok()) return false;
    if (got.Bytes() != want) {
      errno = EIO;  // the file ends before the part does
      return false;
    }
    sha.Update(buffer, want);
    left -= static_cast<std::int32_t>(want);
  }
  *digest = sha.Finish();
  return true;
}

}  // namespace

bool NumberedVolume(std::string_view volume, VolumeName& name) {
  // A volume read from its floppy image is named by the image: "DISKS.3.img".
  VolumeNameForm form =
      ParseVolumeName(LastComponent(volume), name, IMAGE_SUFFIXES, NumberDot::First);
  return form == VolumeNameForm::Volume || form == VolumeNameForm::LeadingZero;
}

long long VolumeNumber(const char* volume) {
  VolumeName name;
  return NumberedVolume(volume, name) ? name.number : NO_NUMBER;
}

std::string PreviousVolume(const char* volume) {
  VolumeName name;
  if (!NumberedVolume(volume, name) || name.number == 0) return {};
  std::string_view path(volume);
  return std::string(path.substr(0, LastComponentStart(path))) +
         VolumeFileName(name, name.number - 1);
}

bool WritePartRecord(const Platform& platform, const char* volume, const char* name, bool stored,
                     int source, std::int32_t length) {
  RecordedPart part;
  part.length = length;
  if (!platform.seek(source, 0) || !DigestOf(platform, source, length, &part.digest)) return false;
  char record[HEADER_MAX];
  std::size_t record_size = MakeRecord(volume, name, stored, part, record);
  if (record_size == 0) {
    errno = ENAMETOOLONG;
    return false;
  }
  // A stop signal while it is written takes it away.
  int stop_slot = -1;
  int out = CreateOwnFile(platform, PART_RECORD_NEW, &stop_slot);
  if (out < 0) return false;
  // Synced before the rename, so that after a power cut the name never
  // stands for a record whose bytes did not reach the disk.
  bool ok = platform.write(out, record, record_size) && platform.sync(out);
  int error = errno;
  if (!platform.close(out) && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !RenameOwnFile(platform, PART_RECORD_NEW, PART_RECORD)) {
    ok = false;
    error = errno;
  }
  if (!ok) RemoveOwnFile(platform, PART_RECORD_NEW);
  KeepOnStopSignal(stop_slot);
  errno = error;
  return ok;
}

RecordMatch CheckPartRecord(const Platform& platform, const char* record_file, const char* volume,
                            const char* name, bool stored, RecordedPart* part) {
  int record = OpenOwnFile(platform, record_file);
  if (record < 0) return RecordMatch::None;
  char magic[LINE_MAX], recorded[LINE_MAX], entry[LINE_MAX], digits[LINE_MAX], digest[LINE_MAX];
  std::size_t record_size = 0;
  RecordMatch match = RecordMatch::None;
  if (ReadLine(platform, record, magic, sizeof magic, &record_size) &&
      ReadLine(platform, record, recorded, sizeof recorded, &record_size) &&
      ReadLine(platform, record, entry, sizeof entry, &record_size) &&
      ReadLine(platform, record, digits, sizeof digits, &record_size) &&
      ReadLine(platform, record, digest, sizeof digest, &record_size) &&
      std::strcmp(magic, PART_MAGIC) == 0) {
    long long length = ParseNumber(digits);
    std::size_t name_length = std::strlen(name);
    bool same_entry = std::strncmp(entry, name, name_length) == 0 &&
                      std::strcmp(entry + name_length, stored ? "!" : "") == 0;
    // A record ends with its digest line.
    bool whole = length >= 0 && length <= INT32_MAX && ParseDigestHex(digest, part->digest) &&
                 platform.file_length(record) == static_cast<long long>(record_size);
    if (!whole) {
      match = RecordMatch::None;
    } else if (!same_entry) {
      match = RecordMatch::Other;
    } else {
      part->length = static_cast<std::int32_t>(length);
      match = MayContinueIn(recorded, volume) ? RecordMatch::Joinable : RecordMatch::Wrong;
    }
  }
  platform.close(record);
  return match;
}

bool BeginsWithPart(const Platform& platform, int fd, const RecordedPart& part) {
  Sha256Digest digest;
  return platform.seek(fd, 0) && DigestOf(platform, fd, part.length, &digest) &&
         digest == part.digest;
}
