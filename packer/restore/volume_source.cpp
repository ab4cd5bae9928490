// Entry sources over an open volume file; see volume_source.h.
#include "restore/volume_source.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// Both callbacks get their volume back through the untyped context pointer, so that volume must
// outlive the source built on it. The direct one passes on the result of a single read; the
// buffered one repeats until n bytes are gathered or the data ends.
std::ptrdiff_t ReadFile(void* context, void* buffer, std::size_t n) {
  auto* volume = static_cast<VolumeFile*>(context);
  return volume->platform->read(volume->fd, buffer, n);
}

std::ptrdiff_t ReadBuffered(void* context, void* buffer, std::size_t n) {
  auto* volume = static_cast<BufferedVolume*>(context);
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    if (volume->position == volume->end) {
      std::size_t want = n - done;
      // With 100000 bytes wanted and the buffer empty, the read goes direct; if it gives 60000,
      // the remaining 40000 are under SIZE (65536) and go through the buffer.
      if (want >= BufferedVolume::SIZE) {  // straight into the caller's buffer
        ReadResult got = volume->platform->read(volume->fd, out + done, want);
        if (!got.Ok()) return -1;
        if (got.Bytes() == 0) break;
        done += got.Bytes();
        continue;
      }
      ReadResult got = volume->platform->read(volume->fd, volume->buffer, BufferedVolume::SIZE);
      if (!got.Ok()) return -1;
      // The bytes gathered so far are still returned, so a short count means the end, not a
      // failure.
      if (got.Bytes() == 0) break;
      volume->position = 0;
      volume->end = got.Bytes();
    }
    std::size_t take = volume->end - volume->position;
    if (take > n - done) take = n - done;
    std::memcpy(out + done, volume->buffer + volume->position, take);
    volume->position += take;
    done += take;
  }
  return static_cast<std::ptrdiff_t>(done);
}

}  // namespace

VolumeSource FileSource(VolumeFile* volume, long long length) {
  return {ReadFile, volume, length};
}

VolumeSource BufferedSource(BufferedVolume* volume, long long length) {
  // Equal marks mean an empty buffer, so bytes left from an earlier source are dropped.
  volume->position = volume->end = 0;
  return {ReadBuffered, volume, length};
}
