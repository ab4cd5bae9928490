// Volume files: their names (the number after the dot), creating the next
// one, writing to it, closing it, and opening one for unpacking. Creation,
// write and close failures end the run with a message naming the volume.
#include "volume.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "messages.h"
#include "names.h"
#include "options.h"
#include "platform/platform.h"

std::int32_t volume_number = -1;
std::int32_t volume_used = 0;
int volume_handle = -1;

unsigned char copy_buf[COPY_BUF_SIZE];
int work_handle = -1;

namespace {

// Set while the open volume is being written, so that a failure can take
// the half-written file away again.
bool volume_writing = false;

}  // namespace

void FailVolumeWrite(int error) {
  std::string name = archive_name;
  if (volume_handle >= 0) {
    platform.close(volume_handle);
    volume_handle = -1;
    if (volume_writing) platform.remove_file(name.c_str());
  }
  volume_writing = false;
  PrintMessage(Message::CannotWrite, HostText{name.c_str()}, std::strerror(error));
  EndRun(EXIT_FAILED);
}

void ResetVolumes() {
  if (volume_handle >= 0) platform.close(volume_handle);
  if (work_handle >= 0) platform.close(work_handle);
  volume_number = -1;
  volume_used = 0;
  volume_handle = -1;
  work_handle = -1;
  volume_writing = false;
}

void NameVolume(int number) {
  std::size_t dot = FirstDotOfLastComponent(archive_name);
  if (dot == std::string::npos) {
    archive_name += '.';
  } else {
    archive_name.erase(dot + 1);
  }
  archive_name += std::to_string(number);
}

void OpenNextVolume() {
  if (volume_number >= 0) {
    CloseVolume();
    PrintMessage(Message::NextVolume);
  }
  ++volume_number;
  volume_used = 0;
  NameVolume(volume_number);
  volume_handle = platform.create(archive_name.c_str());
  if (volume_handle < 0) FailVolumeWrite(errno);
  volume_writing = true;
}

void CloseVolume() {
  if (volume_handle < 0) return;
  int handle = volume_handle;
  volume_handle = -1;
  bool ok = platform.close(handle);
  int error = errno;
  bool was_writing = volume_writing;
  volume_writing = false;
  // A close can report a delayed write error; a volume read from is no loss.
  if (!ok && was_writing) {
    PrintMessage(Message::CannotWrite, HostText{archive_name.c_str()}, std::strerror(error));
    EndRun(EXIT_FAILED);
  }
}

void OpenVolumeForReading() {
  volume_handle = platform.open_read(archive_name.c_str());
  volume_writing = false;
  if (volume_handle < 0) {
    PrintMessage(Message::VolumeNotFound);
    EndRun(EXIT_FAILED);
  }
  struct stat st;
  if (platform.stat_fd(volume_handle, &st) && S_ISDIR(st.st_mode)) {
    CloseVolume();
    PrintMessage(Message::VolumeNotFound);
    PrintMessage(Message::CannotRead, HostText{archive_name.c_str()}, std::strerror(EISDIR));
    EndRun(EXIT_FAILED);
  }
}

long long VolumeLength() {
  struct stat st;
  if (!platform.stat_fd(volume_handle, &st) || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

void WriteVolume(const void* data, std::size_t n) {
  if (volume_handle < 0) FailVolumeWrite(EBADF);
  if (!platform.write(volume_handle, data, n)) FailVolumeWrite(errno);
}

CopyResult CopyBytes(int from, int to, std::int64_t count) {
  while (count > 0) {
    std::size_t want = count < static_cast<std::int64_t>(COPY_BUF_SIZE)
                           ? static_cast<std::size_t>(count)
                           : COPY_BUF_SIZE;
    ssize_t got = platform.read(from, copy_buf, want);
    if (got < 0) return CopyResult::ReadFailed;
    if (static_cast<std::size_t>(got) < want) {
      errno = EIO;  // the file is shorter than it should be
      return CopyResult::EndedEarly;
    }
    if (!platform.write(to, copy_buf, want)) return CopyResult::WriteFailed;
    count -= got;
  }
  return CopyResult::Done;
}
