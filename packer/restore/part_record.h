// The record of a split file's first part, kept beside the work file from
// the run over the volume that ends with the first part to the run over the
// next volume. It holds no copy of the part, only its length and SHA-256
// digest: the part stays where it was written (the work file, or the
// stored file in place), the join appends to it in place, and the disk
// holds nothing a plain restore would not. Before a join the file is proven
// to begin with the recorded part, then cut back to its length (a join
// killed midway may have appended already), so that a join interrupted at
// any point and run again is never appended twice, and a file that no
// longer begins with the part is refused.
//
// Two records may stand: PART_RECORD, the part the last volume run leaves
// for the next one, and PART_RECORD_OLD, the part that volume itself
// joined, kept so that the volume can be run again (after a closed session
// nobody can tell whether it finished).
//
// Layout: the line "kelvor part"; a line with the last component of the
// volume that ends with the first part (empty when the part was taken over
// from a work file left without a record); a line with the entry's name
// (upper case, with "!" at the end for a stored file); a line with the
// part's length in decimal; a line with its SHA-256 digest in 64
// hexadecimal digits; nothing after. A record is only ever replaced whole:
// written under PART_RECORD_NEW, synced, then renamed. Its names are in
// names.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/volume_name.h"
#include "set/digest.h"

struct Platform;

// The record is read and written through the table given.

// Records a first part under PART_RECORD: the first length bytes of the
// open file source. volume is the volume that ends with it, or null when
// unknown. False with errno set when it cannot be read or written; a
// record in place is then left as it was.
bool WritePartRecord(const Platform& platform, const char* volume, const char* name, bool stored,
                     int source, std::int32_t length);

enum class RecordMatch {
  Joinable,  // this entry's first part, from a volume that may come before
  Wrong,     // this entry's name, but proven to be no first part of it here:
             // left by a numbered volume of the same set that is not the
             // one numbered just before (this same volume among them)
  Other,     // another file's part: what the last run left is not this
             // entry's first part either
  None,      // no record, or one that is not whole
};

// A recorded first part: its length and digest.
struct RecordedPart {
  std::int32_t length = 0;
  Sha256Digest digest{};
};

// Looks at the record file (PART_RECORD or PART_RECORD_OLD) for an entry
// that continues in the named volume. Only what the record proves is
// refused: a renamed or unnumbered volume (a pipe read as /dev/stdin each
// time) joins, the part's length and digest being the proof. On Joinable *part is the
// part recorded.
RecordMatch CheckPartRecord(const Platform& platform, const char* record_file, const char* volume,
                            const char* name, bool stored, RecordedPart* part);

// Whether the open file begins with the recorded part, read from its start
// (the file's position is then past what was read). False also when it
// cannot be read.
bool BeginsWithPart(const Platform& platform, int fd, const RecordedPart& part);

// A volume name (a path) split as d reads it: the number after the first
// "." of its last component, all digits, an image's suffix set aside.
// False when it carries no number.
bool NumberedVolume(std::string_view volume, VolumeName& name);
// Its number; -1 when there is none.
long long VolumeNumber(const char* volume);

// The name of the volume numbered just before the named one, in the same
// form (directory, case, image suffix); empty when it has none.
std::string PreviousVolume(const char* volume);
