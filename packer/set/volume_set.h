// Which volume files make a set. One argument is the first volume
// ("VOLARC.0") or the base name alone ("VOLARC"); the set is then every
// BASE.N of that directory, found ignoring case. Several arguments are the
// volumes themselves (on several mounted floppies, say), taken in the order
// of their numbers. Where a set ends is the reader's call: After() tells it
// what comes after the volume it has just read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/volume_name.h"

struct Platform;

struct SetVolume {
  std::uint32_t number = 0;
  // The host path: the directory as the user gave it, the file's name as it
  // is on disk (or as it was looked for, when it is missing).
  std::string path;
};

enum class SetProblem {
  NotAVolumeName,  // name: an argument with no volume number (of several, or empty)
  LeadingZero,     // name: an argument whose number has a leading zero
  NumberTooLarge,  // name: an argument whose number is beyond VOLUME_NUMBER_MAX
  Duplicate,       // name, other: two arguments for the same volume number
  MixedBases,      // name, other: arguments from two different sets
  Ambiguous,       // name, other: two files of the directory are one volume ignoring case
  NotFirst,        // name: the one argument is a volume other than volume 0
  FirstMissing,    // name: volume 0 as looked for; other: the range found, or ""
  CannotList,      // name: a directory that cannot be read; error: its errno
};

struct SetError {
  SetProblem problem = SetProblem::NotAVolumeName;
  std::string name;
  std::string other;
  int error = 0;
};

enum class NextKind {
  Found,     // the next volume is there
  EndOfSet,  // no volume of a higher number is known
  Missing,   // this one is absent, but volumes of higher numbers are there
};

struct NextVolume {
  NextKind kind = NextKind::EndOfSet;
  SetVolume volume;  // Found: the volume; Missing: its number and the path looked for
};

class VolumeSet {
 public:
  // Where a volume is: its directory ("" or ending in "/") and its name as
  // on disk, from which its neighbours are named.
  struct Placement {
    std::string directory;
    VolumeName name;
  };

  // The volumes found, in the order of their numbers; the first is volume 0
  // unless the set was found without it.
  const std::vector<SetVolume>& volumes() const { return volumes_; }

  // What follows volume `number`. A reader whose last entry continues and
  // gets EndOfSet reports PathOf(number + 1) as missing.
  NextVolume After(std::uint32_t number) const;

  // The path of volume `number`: as found, or, for one not found, named
  // like the nearest volume below it, in that volume's directory.
  std::string PathOf(std::uint32_t number) const;
  // "VOLARC.0 .. VOLARC.6", or the one path of a set of one volume.
  std::string Range() const;
  // The first volume's path without its number: where files that belong to
  // the whole set sit ("VOLARC" + ".sha256").
  std::string BasePath() const;

 private:
  friend bool FindVolumeSet(const Platform&, const std::vector<std::string>&, VolumeSet&, SetError&,
                            std::span<const std::string_view>, bool);
  std::vector<SetVolume> volumes_;
  std::vector<Placement> placements_;  // one per volume
};

// Finds the set the command line's VOLUME arguments name. A backslash in an
// argument separates directories, as in every name kelvor is given. On
// success the set holds at least volume 0, or, with without_first (a
// damaged set read for what is left of it), at least one volume; otherwise
// error says why.
// Named volumes are not opened here: the reader finds out whether each one
// can be read.
bool FindVolumeSet(const Platform& platform, const std::vector<std::string>& arguments,
                   VolumeSet& set, SetError& error, std::span<const std::string_view> suffixes = {},
                   bool without_first = false);
// transition: the same through the global table.
bool FindVolumeSet(const std::vector<std::string>& arguments, VolumeSet& set, SetError& error,
                   std::span<const std::string_view> suffixes = {}, bool without_first = false);
