// Volume files: naming, opening, writing and closing them, and the copy
// loop between open files through which entry data passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "format/volume_name.h"
#include "platform/platform.h"
#include "set/floppy_failure.h"

constexpr std::size_t COPY_BUF_SIZE = 2560;

// The volumes one packing run writes: BASE.0, BASE.1, ... numbered in
// turn, one open at a time, and the work file whose bytes pass into them.
// A creation, write or close failure ends the run with a message naming
// the volume. It closes what it holds open when it goes.
class VolumeWriter {
 public:
  explicit VolumeWriter(const Platform& platform) : platform_(platform) {}
  VolumeWriter(const VolumeWriter&) = delete;
  VolumeWriter& operator=(const VolumeWriter&) = delete;
  VolumeWriter(VolumeWriter&& other) noexcept;
  ~VolumeWriter();

  // The volume being written: named from the base name and numbered.
  std::string name;
  std::int32_t number = -1;  // -1 before the first
  std::int32_t used = 0;     // bytes counted into the current volume
  int handle = -1;           // the open volume, -1 when none
  // Bytes of the volumes written and closed by this run.
  long long bytes_written = 0;
  int work_handle = -1;  // the work file being moved into the volume; -1 for none
  // A failed volume write also removes the work file, which then holds
  // only a copy of one file.
  bool remove_work_file_on_failure = false;

  // Starts the set: the volumes are named from base, and the first opens.
  void Start(const std::string& base);
  // Writes the number into name after the first "." of its last component
  // (a "." is appended when there is none).
  void Name(int volume);
  // Starts the next volume for writing (saying so after the first).
  void OpenNext();
  void Close();
  // Writes bytes to the current volume.
  void Write(const void* data, std::size_t n);
  // Ends the run after a failed write to the current volume: the
  // half-written volume is removed and the message names it.
  [[noreturn]] void Fail(int error);

 private:
  const Platform& platform_;
  // Set while the open volume is being written, so that a failure can take
  // the half-written file away again.
  bool writing_ = false;
};

// The first look at a file given as a volume, shared by every run that
// reads one: a pipe or a device is kept open and read as it comes (length
// unknown); anything else is closed again, to be opened through
// OpenVolumeOrImage, so that a floppy image is read wherever a volume is.
struct VolumeProbe {
  int stream_fd = -1;      // the pipe or device, open; the caller closes it
  int error = 0;           // the errno when the file could not be opened
  bool directory = false;  // the file is a directory
};
VolumeProbe ProbeVolume(const char* path);
// A volume opened for reading (a pipe or a device as it comes, a floppy
// image through the volume it holds), or why it could not be: nothing is
// said here, the run says it.
struct VolumeOpening {
  int fd = -1;  // the open volume; -1 on failure
  // Missing, unreadable or a directory: the cause, for the detail line
  // after the not-found message ("" when the failure is not that).
  std::string missing;
  FloppyFailure floppy;  // a floppy image that cannot be read
};
VolumeOpening OpenVolumeForReading(const std::string& path);
// The length of the open volume fd when it is a regular file; -1 for a pipe
// or a device, which are read to their end without knowing it.
long long VolumeLength(int fd);

enum class CopyResult { Done, ReadFailed, EndedEarly, WriteFailed };
// Sees each piece of bytes a copy has written.
using CopyWatcher = std::function<void(const unsigned char* data, std::size_t n)>;
// Copies exactly count bytes from one open file to another through the
// caller's buffer of size bytes, showing them to seen (when set) as they are
// written. errno is set on failure (EIO when the source ends early).
CopyResult CopyBytes(int from, int to, std::int64_t count, unsigned char* buffer, std::size_t size,
                     const CopyWatcher& seen = {});
