// Reads a whole set of volumes in order for the codes x, t and l: every
// entry checked by the same reader d uses, every split file paired with the
// continuation of the same name at the start of the next volume, and each
// file's data handed to a visitor piece by piece, so that a file of any size
// passes in bounded memory. Problems are reported to the visitor with the
// volume, the byte offset and the entry where they were found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/entry.h"
#include "platform/platform.h"
#include "set/volume_set.h"

// One file of the set as read so far.
struct SetFile {
  char name[NAME_FIELD_MAX] = {};  // as stored: upper case, without "!"
  bool stored = false;
  std::uint32_t first_volume = 0;
  std::uint32_t last_volume = 0;
  std::string first_path;     // the volume its first entry is in
  long long offset = 0;       // of its first entry in that volume
  long long data_offset = 0;  // of its first data byte in that volume
  long long first_part = 0;   // data bytes of its first entry
  std::string last_path;      // the volume its last entry is in
  long long last_offset = 0;  // of its last entry in that volume
  long long last_data_offset = 0;
  long long packed = 0;  // data bytes of all its entries
  // A continuation whose first part is lost, passed on only when salvaging:
  // its data is the end of the file, and the file is dropped after it.
  bool tail_only = false;

  // Where byte k of the file's data (as stored) lies: its volume and offset.
  const std::string& PathOfByte(long long k) const {
    return k < first_part ? first_path : last_path;
  }
  long long OffsetOfByte(long long k) const {
    return k < first_part ? data_offset + k : last_data_offset + (k - first_part);
  }
};

// Where a problem was found and what it is, in the message language.
struct SetFault {
  std::string volume;     // host path of the volume
  long long offset = -1;  // byte offset in the volume, -1 for the volume as a whole
  std::string entry;      // the entry's name as shown, or its number in the volume
  std::string reason;
};

class SetVisitor {
 public:
  virtual ~SetVisitor() = default;
  // A file's first entry was read and its name may be restored. False
  // stops the walk (the visitor has said why).
  virtual bool BeginFile(const SetFile& file) = 0;
  // The next piece of the file's data, as stored in the volumes.
  virtual bool FileData(const SetFile& file, const unsigned char* data, std::size_t n) = 0;
  // All of the file's entries were read.
  virtual bool EndFile(const SetFile& file) = 0;
  // A file begun is not whole (a damaged entry, a missing continuation or
  // volume): the visitor drops what it made of it.
  virtual void DropFile(const SetFile& file) = 0;
  // A problem; the walk goes on only when keep_going was asked for and
  // something further can be read.
  virtual void Fault(const SetFault& fault) = 0;
  // Each volume as it is started (progress lines).
  virtual void StartVolume(std::uint32_t number, const std::string& path) {
    (void)number;
    (void)path;
  }
  // A volume was opened: reads_may_wait tells a pipe or a device, whose
  // reads may wait for as long as its writer does.
  virtual void VolumeOpened(bool reads_may_wait) { (void)reads_may_wait; }
  // Salvaging: reading goes on at this byte of the volume, past damage.
  virtual void Resumed(const std::string& volume, long long offset) {
    (void)volume;
    (void)offset;
  }
};

struct WalkMode {
  // A damaged volume is left at the damage and the walk goes on with the
  // next one (t); without, the walk ends at the first problem (x).
  bool keep_going = false;
  // Everything that can be read is (x and t with --salvage): reading
  // resumes at the next entry the checks accept after damage, goes on past
  // a missing volume, and a set may lack its first volume. A file begun
  // but not whole, and the readable end of one whose first part is lost,
  // are handed over before they are dropped.
  bool salvage = false;
};

// Opens a volume of a set for reading: the one place where x, t and l open
// one, so that a floppy image is read wherever a volume is (the volume it
// holds, through mtools). Gives the descriptor and the volume's length (-1
// for a pipe or a device, read as it comes), or -1 with the fault saying
// which file failed and why (no offset).
int OpenSetVolume(const Platform& platform, const std::string& path, long long& length,
                  SetFault& fault);

// Reads the set through the visitor. A problem is reported before the file
// it spoils is dropped. Returns the number of problems reported; 0 when
// every volume was read whole and a visitor never refused.
int WalkSet(const Platform& platform, const VolumeSet& set, SetVisitor& visitor, WalkMode mode);

// The byte offset or entry text used in messages: "byte N, entry NAME".
std::string FaultPlace(const SetFault& fault);
