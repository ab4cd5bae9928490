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

std::string volume_name;
std::int32_t volume_number = -1;
std::int32_t volume_used = 0;
int volume_handle = -1;
long long volume_bytes_written = 0;

unsigned char copy_buf[COPY_BUF_SIZE];
int work_handle = -1;
bool remove_work_file_on_failure = false;

namespace {

// Set while the open volume is being written, so that a failure can take
// the half-written file away again.
bool volume_writing = false;

}  // namespace

void FailVolumeWrite(int error) {
  std::string name = volume_name;
  SetVolumeCutOnStop(-1, 0);
  if (volume_handle >= 0) {
    platform.close(volume_handle);
    volume_handle = -1;
    if (volume_writing) RemoveByDosName(name.c_str());
  }
  volume_writing = false;
  if (remove_work_file_on_failure) {
    if (work_handle >= 0) platform.close(work_handle);
    work_handle = -1;
    RemoveByDosName(WORK_FILE);
  }
  PrintMessage(Message::CannotWrite, HostText{name.c_str()}, std::strerror(error));
  EndRun(EXIT_FAILED);
}

void ResetVolumes() {
  if (volume_handle >= 0) platform.close(volume_handle);
  if (work_handle >= 0) platform.close(work_handle);
  volume_name.clear();
  remove_work_file_on_failure = false;
  volume_number = -1;
  volume_used = 0;
  volume_bytes_written = 0;
  volume_handle = -1;
  work_handle = -1;
  volume_writing = false;
}

void NameVolume(int number) {
  volume_name = NumberedVolumeName(std::move(volume_name), number);
}

void OpenNextVolume() {
  if (volume_number >= 0) {
    CloseVolume();
    PrintMessage(Message::NextVolume);
  }
  ++volume_number;
  volume_used = 0;
  NameVolume(volume_number);
  volume_handle = OpenByDosName(volume_name.c_str(), OpenHow::CreateOrTruncate);
  if (volume_handle < 0) FailVolumeWrite(errno);
  volume_writing = true;
}

void CloseVolume() {
  if (volume_handle < 0) return;
  int handle = volume_handle;
  volume_handle = -1;
  // Its descriptor may soon name another file.
  SetVolumeCutOnStop(-1, 0);
  FileInfo st;
  if (volume_writing && platform.stat_fd(handle, &st)) volume_bytes_written += st.size;
  bool ok = platform.close(handle);
  int error = errno;
  bool was_writing = volume_writing;
  volume_writing = false;
  // A close can report a delayed write error; a volume read from is no loss.
  if (!ok && was_writing) {
    PrintMessage(Message::CannotWrite, HostText{volume_name.c_str()}, std::strerror(error));
    EndRun(EXIT_FAILED);
  }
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
  volume_writing = false;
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

void WriteVolume(const void* data, std::size_t n) {
  if (volume_handle < 0) FailVolumeWrite(EBADF);
  if (!platform.write(volume_handle, data, n)) FailVolumeWrite(errno);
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
