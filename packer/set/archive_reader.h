// Reading archives (ZIP, 7z, tar, ...) through libarchive from a
// file kelvor opened, every read and seek through the platform table.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

inline constexpr std::size_t ARCHIVE_READ_CHUNK = 64 * 1024;
// The number libarchive keeps with a failure the reader reports itself (its
// text says the cause).
inline constexpr int ARCHIVE_READER_FAILED = -1;

// A libarchive reader over an open descriptor, for the formats that hold
// collections; raw data and empty files are not archives here. Its reads
// and seeks go through the platform table.
struct ArchiveReader {
  archive* a = archive_read_new();
  const Platform& platform;
  FileHandle fd;
  long long position = 0;
  long long length = -1;
  ::Error read_error;  // a read or seek that failed: the cause libarchive's text hides
  std::vector<unsigned char> buffer = std::vector<unsigned char>(ARCHIVE_READ_CHUNK);

  // transition: the table every caller not yet handing one in reads.
  explicit ArchiveReader(const Platform& table = ::platform) : platform(table) {}
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  ~ArchiveReader() { archive_read_free(a); }

  static la_ssize_t Read(archive* a, void* context, const void** data) {
    auto* reader = static_cast<ArchiveReader*>(context);
    ReadResult got =
        reader->platform.read(reader->fd, reader->buffer.data(), reader->buffer.size());
    if (!got.Ok()) {
      reader->read_error = got.GetError();
      archive_set_error(a, ARCHIVE_READER_FAILED, "%s", ErrorText(reader->read_error).c_str());
      return -1;
    }
    reader->position += static_cast<long long>(got.Bytes());
    *data = reader->buffer.data();
    return static_cast<la_ssize_t>(got.Bytes());
  }

  static la_int64_t Seek(archive* a, void* context, la_int64_t offset, int whence) {
    auto* reader = static_cast<ArchiveReader*>(context);
    long long target = offset;
    if (whence == SEEK_CUR) target += reader->position;
    if (whence == SEEK_END) target += reader->length;
    if (target < 0 || !reader->platform.seek(reader->fd, target)) {
      reader->read_error =
          target < 0 ? ErrorOfKind(ErrorKind::Invalid) : reader->platform.last_error();
      archive_set_error(a, ARCHIVE_READER_FAILED, "%s", ErrorText(reader->read_error).c_str());
      return ARCHIVE_FATAL;
    }
    reader->position = target;
    return target;
  }

  bool Open(FileHandle descriptor) {
    fd = descriptor;
    position = 0;
    length = platform.file_length(fd);
    archive_read_support_filter_all(a);
    archive_read_support_format_zip(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_tar(a);
    archive_read_support_format_cpio(a);
    archive_read_support_format_iso9660(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    archive_read_support_format_lha(a);
    archive_read_support_format_cab(a);
    archive_read_set_callback_data(a, this);
    archive_read_set_read_callback(a, Read);
    if (length >= 0) archive_read_set_seek_callback(a, Seek);
    return archive_read_open1(a) == ARCHIVE_OK;
  }
  std::string Error() const {
    if (read_error.Failed()) return ErrorText(read_error);
    const char* said = archive_error_string(a);
    return said ? said : "not an archive";
  }
};
