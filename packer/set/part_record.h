// The record of a split file's first part, kept beside the work file from
// the run over the volume that ends with the first part to the run over the
// next volume. It holds the part's own bytes, so the run that joins the file
// rebuilds the work file (or the stored file) from it every time: a join
// interrupted at any point and run again is made again from the start,
// never appended a second time.
//
// Two records may stand: PART_RECORD, the part the last volume run leaves
// for the next one, and PART_RECORD_OLD, the part that volume itself
// joined, kept so that the volume can be run again (after a closed session
// nobody can tell whether it finished).
//
// Layout: the line "kelvor part"; a line with the last component of the
// volume that ends with the first part (empty when the part was taken over
// from a work file or stored file left without a record); a line with the
// entry's name (upper case, with "!" at the end for a stored file); a line
// with the part's length in decimal; then exactly that many bytes. A record
// is only ever replaced whole: written under PART_RECORD_NEW, synced, then
// renamed. Its names are in names.h.
#pragma once

#include <cstdint>
#include <string>

// Records a first part under PART_RECORD: length bytes from the open file
// source, read from where it stands. volume is the volume that ends with it,
// or null when unknown. False with errno set when it cannot be written; a
// record in place is then left as it was.
bool WritePartRecord(const char* volume, const char* name, bool stored, int source,
                     std::int32_t length);

enum class RecordMatch {
  Joinable,  // this entry's first part, from a volume that may come before
  Wrong,     // this entry's name, but proven to be no first part of it here:
             // left by this same volume, or by a volume of the same set
             // that is not the one numbered just before
  Other,     // another file's part: what the last run left is not this
             // entry's first part either
  None,      // no record, or one that is not whole
};

// Looks at the record file (PART_RECORD or PART_RECORD_OLD) for an entry
// that continues in the named volume. Only what the record proves is
// refused: a renamed or unnumbered volume joins. On Joinable *fd is the
// record open on its first data byte and *length the part's length.
RecordMatch CheckPartRecord(const char* record_file, const char* volume, const char* name,
                            bool stored, int* fd, std::int32_t* length);

// The number after the first "." of the last component of a volume name,
// all digits; -1 when there is none.
long long VolumeNumber(const char* volume);

// The name of the volume numbered just before the named one, in the same
// form (directory, case, image suffix); empty when it has none.
std::string PreviousVolume(const char* volume);
