// BASE.N: the one rule of a volume's file name, written and read. A set's
// volumes are its base name, a dot and the volume's number in decimal
// ("VOLARC.0", "VOLARC.12"); a floppy image of a volume keeps a suffix after
// the number ("DISKS.3.img").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A volume's file name split at the dot before its number. A suffix kept
// after the number (".img" for floppy images) is set aside first, so that
// "DISKS.3.img" is {"DISKS", 3, ".img"} and its successor is "DISKS.4.img".
struct VolumeName {
  std::string base;
  std::uint32_t number = 0;
  std::string suffix;  // "" for a plain volume
};

enum class VolumeNameForm {
  Volume,          // BASE.N with N in decimal
  NoNumber,        // no dot, or no digits alone after it
  LeadingZero,     // "VOLARC.01": never written, so it names no volume of a set
  NumberTooLarge,  // beyond VOLUME_NUMBER_MAX
};

// Volume numbers go up to here, so that the successor of any volume has a
// number too.
constexpr std::uint32_t VOLUME_NUMBER_MAX = 0x7FFFFFFF;

// What follows a volume's number in the name of its image: the suffixes a
// set of images is followed by (raw, IMD, TeleDisk, CopyQM, DSK, CFI, ...,
// and a zipped image).
inline constexpr std::string_view IMAGE_SUFFIXES[] = {".img",  ".ima",  ".vfd",  ".flp", ".dmf",
                                                      ".imd",  ".td0",  ".cqm",  ".dsk", ".cfi",
                                                      ".edsk", ".ldbs", ".qrst", ".sap", ".imz"};

// Which dot the number follows: the last (a set found by name, whose base
// may hold dots) or the first of the name (the packer cuts a base name
// there, so a volume it writes has one dot only).
enum class NumberDot { Last, First };

// Splits a file name (no directory). A name ending in one of the suffixes
// (compared ignoring ASCII case) keeps that suffix after its number. Every
// form but NoNumber fills the base and suffix, and every form but
// NumberTooLarge the number.
VolumeNameForm ParseVolumeName(std::string_view file_name, VolumeName& name,
                               std::span<const std::string_view> suffixes = {},
                               NumberDot dot = NumberDot::Last);

// Whether two volume names belong to one set: the same base and suffix,
// ignoring ASCII case, whatever their numbers.
bool SameSet(const VolumeName& a, const VolumeName& b);

// The file name of another volume of the same set: "VOLARC.12", "DISKS.4.img".
std::string VolumeFileName(const VolumeName& name, std::uint32_t number);

// The name of volume `number` of a set whose base name (a path) is given:
// the number goes after the first "." of its last component, or after a
// "." appended when there is none: "DISKS" and "DISKS.TXT" give "DISKS.3".
std::string NumberedVolumeName(std::string base, int number);
