// Volume files: their names (the number after the dot), creating the next
// one, writing to it, closing it, and opening one for unpacking. Creation,
// write and close failures end the run with a message naming the volume.
#include "set/volume.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "format/names.h"
#include "messages.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/floppy_failure.h"
#include "set/floppy_image.h"

VolumeWriter::VolumeWriter(VolumeWriter&& other) noexcept
    : name(std::move(other.name)),
      number(other.number),
      used(other.used),
      handle(other.handle),
      bytes_written(other.bytes_written),
      work_handle(other.work_handle),
      remove_work_file_on_failure(other.remove_work_file_on_failure),
      platform_(other.platform_),
      writing_(other.writing_) {
  other.handle = -1;
  other.work_handle = -1;
  other.writing_ = false;
}

VolumeWriter::~VolumeWriter() {
  if (handle >= 0) platform_.close(handle);
  if (work_handle >= 0) platform_.close(work_handle);
}

void VolumeWriter::Fail(int error) {
  std::string failed = name;
  SetVolumeCutOnStop(-1, 0);
  if (handle >= 0) {
    platform_.close(handle);
    handle = -1;
    if (writing_) RemoveByDosName(failed.c_str());
  }
  writing_ = false;
  if (remove_work_file_on_failure) {
    if (work_handle >= 0) platform_.close(work_handle);
    work_handle = -1;
    RemoveByDosName(WORK_FILE);
  }
  PrintMessage(Message::CannotWrite, HostText{failed.c_str()}, std::strerror(error));
  EndRun(EXIT_FAILED);
}

void VolumeWriter::Start(const std::string& base) {
  remove_work_file_on_failure = true;
  name = base;
  OpenNext();
}

void VolumeWriter::Name(int volume) {
  name = NumberedVolumeName(std::move(name), volume);
}

void VolumeWriter::OpenNext() {
  if (number >= 0) {
    Close();
    PrintMessage(Message::NextVolume);
  }
  ++number;
  used = 0;
  Name(number);
  handle = OpenByDosName(name.c_str(), OpenHow::CreateOrTruncate);
  if (handle < 0) Fail(errno);
  writing_ = true;
}

void VolumeWriter::Close() {
  if (handle < 0) return;
  int closing = handle;
  handle = -1;
  // Its descriptor may soon name another file.
  SetVolumeCutOnStop(-1, 0);
  FileInfo st;
  if (writing_ && platform_.stat_fd(closing, &st)) bytes_written += st.size;
  bool ok = platform_.close(closing);
  int error = errno;
  bool was_writing = writing_;
  writing_ = false;
  // A close can report a delayed write error.
  if (!ok && was_writing) {
    PrintMessage(Message::CannotWrite, HostText{name.c_str()}, std::strerror(error));
    EndRun(EXIT_FAILED);
  }
}

void VolumeWriter::Write(const void* data, std::size_t n) {
  if (handle < 0) Fail(EBADF);
  if (!platform_.write(handle, data, n)) Fail(errno);
}

VolumeProbe ProbeVolume(const char* path) {
  VolumeProbe probe;
  int fd = OpenByDosName(path, OpenHow::Read);
  if (fd < 0) {
    probe.error = errno;
    return probe;
  }
  FileInfo st;
  bool have_stat = platform.stat_fd(fd, &st);
  probe.directory = have_stat && st.kind == FileKind::Directory;
  // A pipe or a device cannot be opened a second time: opened again, it
  // would have lost what this look took, or wait for ever once its writer
  // is gone. A floppy image is always a regular file.
  if (have_stat && st.kind != FileKind::Regular && !probe.directory) {
    probe.stream_fd = fd;
    return probe;
  }
  platform.close(fd);
  return probe;
}

VolumeOpening OpenVolumeForReading(const std::string& path) {
  VolumeOpening opening;
  VolumeProbe probe = ProbeVolume(path.c_str());
  if (probe.error != 0) {
    opening.missing = FormatText(ReasonText(Reason::SystemError), std::strerror(probe.error));
    return opening;
  }
  // A directory opens, and only its first read would fail.
  if (probe.directory) {
    opening.missing = ReasonText(Reason::IsDirectory);
    return opening;
  }
  if (probe.stream_fd >= 0) {
    opening.fd = probe.stream_fd;
    return opening;
  }
  // A floppy image is read through the volume file it holds.
  OpenedVolume opened;
  opening.floppy = OpenVolumeOrImage(path.c_str(), opened);
  if (!opening.floppy) opening.fd = opened.fd;
  return opening;
}

long long VolumeLength(int fd) {
  FileInfo st;
  if (!platform.stat_fd(fd, &st) || st.kind != FileKind::Regular) return -1;
  return static_cast<long long>(st.size);
}

CopyResult CopyBytes(int from, int to, std::int64_t count, unsigned char* buffer, std::size_t size,
                     const CopyWatcher& seen) {
  while (count > 0) {
    std::size_t want =
        count < static_cast<std::int64_t>(size) ? static_cast<std::size_t>(count) : size;
    ssize_t got = platform.read(from, buffer, want);
    if (got < 0) return CopyResult::ReadFailed;
    if (static_cast<std::size_t>(got) < want) {
      errno = EIO;  // the file is shorter than it should be
      return CopyResult::EndedEarly;
    }
    if (!platform.write(to, buffer, want)) return CopyResult::WriteFailed;
    if (seen) seen(buffer, want);
    count -= got;
  }
  return CopyResult::Done;
}
