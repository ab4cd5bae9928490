// Entry sources over an open volume file, for the entry reader of
// format/entry.h: read straight from the descriptor, or through a buffer.
#pragma once

#include <cstddef>

#include "format/entry.h"

struct Platform;

// An open volume read straight from its descriptor through the table.
struct VolumeFile {
  const Platform* platform = nullptr;
  int fd = -1;
};
VolumeSource FileSource(VolumeFile* volume, long long length);

// An open volume read through a buffer, so that the many small heads and
// files of a volume cost few reads; pieces at least as large as the buffer
// go straight to the caller. It reads strictly in order, so a pipe serves.
struct BufferedVolume {
  static constexpr std::size_t SIZE = 64 * 1024;
  const Platform* platform = nullptr;  // the table it is read through
  int fd = -1;
  unsigned char* buffer = nullptr;  // SIZE bytes, the caller's
  std::size_t position = 0;         // next byte in buffer
  std::size_t end = 0;              // bytes held in buffer
};
VolumeSource BufferedSource(BufferedVolume* volume, long long length);
