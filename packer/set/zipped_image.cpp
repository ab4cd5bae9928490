// Copying the one member of an archive out; see zipped_image.h.
#include "set/zipped_image.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/ascii.h"
#include "format/volume_name.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/archive_reader.h"
#include "set/bounded_copy.h"

namespace {

// Goes through the archive twice on one handle: a first pass counts its regular files, and only a
// count of exactly one leads to a second pass that copies that file out. The copy goes into a
// newly created temporary and is bounded in size. On success the temporary and its slot are left
// to the caller; a failed copy or close removes the one and resets the other.
constexpr int TEMPORARY_TRIES = 1000;

// How many regular files the archive open on fd holds, counting no further
// than two; -1 when it is no archive libarchive reads.
int CountMembers(FileHandle fd) {
  if (!platform.seek(fd, 0)) return -1;
  ArchiveReader reader;
  if (!reader.Open(fd)) return -1;
  int members = 0;
  archive_entry* entry = nullptr;
  int status;
  // Two are enough to rule the archive out, so one of five files gives 2. A warning still leaves a
  // usable header; the end or an error stops with the count so far.
  while (members < 2 && ((status = archive_read_next_header(reader.a, &entry)) == ARCHIVE_OK ||
                         status == ARCHIVE_WARN)) {
    if (archive_entry_filetype(entry) == AE_IFREG) ++members;
  }
  return members;
}

// The member's image suffix, kept so that a format known by its name
// (CFI) is still known: "" when it has none.
std::string ImageSuffixOf(const char* name) {
  for (std::string_view suffix : IMAGE_SUFFIXES) {
    // libarchive can give a null name, which then has no suffix.
    if (name && EndsWithIgnoringAsciiCase(name, suffix)) return std::string(suffix);
  }
  return "";
}

}  // namespace

FloppyFailure UnpackOnlyMember(const char* path, std::string& temp, int* slot, bool* is_archive) {
  *is_archive = false;
  *slot = -1;
  FileHandle fd = OpenByDosName(path, OpenHow::Read);
  if (!fd.IsOpen()) return {Reason::FileUnreadable, path, ErrorText(platform.last_error()), {}};
  // Counting moved the file offset, and the second reader must start at 0 again. The empty failure
  // returned here, with *is_archive false, means nothing was unpacked.
  if (CountMembers(fd) != 1 || !platform.seek(fd, 0)) {
    platform.close(fd);
    return {};
  }
  ArchiveReader reader;
  archive_entry* entry = nullptr;
  // Stays fatal when Open fails, so that case also takes the failure branch below.
  int status = ARCHIVE_FATAL;
  if (reader.Open(fd)) {
    while ((status = archive_read_next_header(reader.a, &entry)) == ARCHIVE_OK ||
           status == ARCHIVE_WARN) {
      if (archive_entry_filetype(entry) == AE_IFREG) break;
    }
  }
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
    FloppyFailure failure = {Reason::ArchiveUnreadable, path, reader.Error(), {}};
    platform.close(fd);
    return failure;
  }
  *is_archive = true;
  const char* tmpdir = std::getenv("TMPDIR");
  std::string suffix = ImageSuffixOf(archive_entry_pathname(entry));
  FileHandle out;
  // Only a taken name leads to the next number: /tmp/kelvor-member.0, then /tmp/kelvor-member.1.
  // Another error ends the search at once.
  for (int n = 0; n < TEMPORARY_TRIES; ++n) {
    temp = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kelvor-member." +
           std::to_string(n) + suffix;
    out = CreateNewRemovedOnStop(temp.c_str(), slot);
    if (out.IsOpen() || !platform.last_error().Is(ErrorKind::Exists)) break;
  }
  if (!out.IsOpen()) {
    FloppyFailure failure = {Reason::FileUnwritable, temp, ErrorText(platform.last_error()), {}};
    platform.close(fd);
    return failure;
  }
  FloppyFailure failure;
  long long total = 0;
  // Apart from the reader's own buffer, which libarchive reads from.
  std::vector<unsigned char> data(ARCHIVE_READ_CHUNK);
  auto read = [&reader](unsigned char* chunk, std::size_t n) -> long long {
    return archive_read_data(reader.a, chunk, n);
  };
  switch (CopyBounded(read, out, ZIPPED_MEMBER_BYTES_MAX, &total, data.data(), data.size())) {
    case CopyEnd::Done:
      break;
    case CopyEnd::ReadFailed:
      failure = {Reason::ArchiveUnreadable, path, reader.Error(), {}};
      break;
    case CopyEnd::TooLarge:
      failure = {Reason::ImageTooLarge, path, std::to_string(ZIPPED_MEMBER_BYTES_MAX), {}};
      break;
    case CopyEnd::WriteFailed:
      failure = {Reason::FileUnwritable, temp, ErrorText(platform.last_error()), {}};
      break;
  }
  // Tested first, so the output is closed even after a failed copy, whose failure is kept over the
  // close's own.
  if (!platform.close(out) && !failure) {
    failure = {Reason::FileUnwritable, temp, ErrorText(platform.last_error()), {}};
  }
  platform.close(fd);
  if (failure) {
    RemoveRemovedOnStop(temp.c_str(), *slot);
    *slot = -1;
  }
  return failure;
}
