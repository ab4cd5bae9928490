// Floppy images: a volume written as a FAT12 image of a DOS floppy format,
// and the volume read back out of an image. The file system is made and read
// by mtools (mformat, mdir, mcopy), started through the platform table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "format/volume_name.h"
#include "set/floppy_failure.h"
#include "set/floppy_formats.h"

// The suffix kelvor writes its images with.
inline constexpr std::string_view IMAGE_SUFFIX = ".img";

// The volume numbers an image can hold: its name's extension has three digits.
constexpr int IMAGE_MAX_VOLUME = 999;

// Whether a set's base name (no directory, no dot) can name its volumes on a
// DOS disk: 1 to 8 letters, digits or ! # $ % & ' ( ) - @ ^ _ ` { } ~, and
// no device name (CON, NUL, COM1, ...), which DOS would open instead.
bool IsDosVolumeName(std::string_view base);
// The same check as a failure naming the base, for a message before packing.
FloppyFailure CheckDosVolumeName(std::string_view base);

// The volume's name inside its image, upper-cased: "DISKS.3".
std::string DosVolumeName(std::string_view base, int number);
// The label of the image of a volume: "DISK1" for volume 0.
std::string ImageLabel(int number);

// Writes the volume at volume_path as a FAT12 image of the format at
// image_path (created, or replaced), exactly the format's size, labelled
// ImageLabel(number) and holding the volume as DosVolumeName(base, number).
// A volume larger than the disk holds is refused before anything is
// written; an image left half made by a failing tool is removed.
FloppyFailure WriteVolumeImage(const char* volume_path, const char* image_path,
                               const FloppyFormat& format, std::string_view base, int number);

// Whether a file given as a volume is a floppy image: its name ends in one
// of IMAGE_SUFFIXES (any case), or its first bytes are a FAT boot sector.
// A volume written by kelvor never starts as a boot sector does.
bool IsFloppyImage(std::string_view path, const unsigned char* first, std::size_t n);

// The volume found in an image.
struct ImageVolume {
  std::string name;  // as the image's directory holds it: "DISKS.3"
  int number = -1;   // its extension: 3
};

// Copies the one volume file (NAME.N) of the image's root directory to
// out_fd, an open file the caller provides (empty, written from where it
// stands). No volume file, or several, is refused naming the image.
FloppyFailure ExtractVolumeFromImage(const char* image_path, int out_fd, ImageVolume* volume);

// The volume number a file name carries when it names a volume: "DISKS.3"
// gives 3; -1 for any other name ("DISKS", "DISKS.TXT", "A.B.3").
int VolumeNumberOfName(std::string_view name);

// A file given as a volume, opened for reading from its first byte.
struct OpenedVolume {
  int fd = -1;              // the caller closes it (platform.close)
  long long length = 0;     // bytes of the volume
  bool from_image = false;  // the file was an image; inside says what it held
  ImageVolume inside;
};

// Opens a file given as a volume (a host path, or a DOS name found as
// OpenByDosName finds it). A plain volume is opened as it is. An image
// (IsFloppyImage, or a file libdsk finds a format in where no volume can
// begin) has its one volume file copied into a temporary file in
// $TMPDIR (else /tmp), which is removed from its directory before this
// returns, so that nothing is left behind however the run ends; the
// descriptor reads it. Failures name the file given and say why.
FloppyFailure OpenVolumeOrImage(const char* path, OpenedVolume& opened);
