// Floppy images of every format libdsk reads (raw of any size, IMD,
// TeleDisk, CopyQM, CFI, DSK, EDSK, LDBS, ...), turned into a raw sector
// image in a private temporary, from which mtools reads the FAT file system
// as it reads an image kelvor wrote. The format is found by the image's
// content; CFI, which has no mark of its own, also by its ".cfi" suffix.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "set/floppy_failure.h"

// The largest file read as a floppy image, and the largest raw image made
// of one: far above any floppy disk, so that a damaged header cannot make
// the run copy or fill without end.
inline constexpr long long IMAGE_FILE_BYTES_MAX = 64LL * 1024 * 1024;

// A raw sector image of a floppy image, in a temporary of this run.
struct RawImage {
  int fd = -1;         // open on the raw temporary (write only; a tool reopens it)
  std::string path;    // the temporary's name while it exists
  int slot = -1;       // its stop-removal slot
  std::string format;  // libdsk's name of the format read: "imd", "tele", "raw", ...
};

// Whether the first bytes of a file can begin no volume: a header word
// whose name length is out of range, or with both flags set. Such a file
// is offered to libdsk before it is read as a volume.
bool CannotStartVolume(const unsigned char* first, std::size_t n);

// Reads the image at path (a name as the user gave it) through libdsk into
// a new raw image. With probe set, a file libdsk finds no format in (a raw
// file with no boot sector) is no failure: *not_an_image is set and nothing
// is left open. Failures name the file given and say why.
FloppyFailure ReadImageSectors(const char* path, bool probe, RawImage& raw, bool* not_an_image);

// Closes and removes the raw temporary.
void ReleaseRawImage(RawImage& raw);
