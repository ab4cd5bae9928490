// The record of a split file's first part, kept beside the work file from
// the run over the volume that ends with the first part to the run over the
// next volume. It holds the part's own bytes, so the run that joins the file
// rebuilds the work file (or the stored file) from it every time: a join
// interrupted at any point and run again is made again from the start,
// never appended a second time.
//
// Layout: the line "kelvor part"; a line with the number of the volume that
// ends with the first part (-1 when its name carries none); a line with the
// entry's name (upper case, with "!" at the end for a stored file); a line
// with the part's length in decimal; then exactly that many bytes. A record
// is only ever replaced whole: written under PART_RECORD_NEW, synced, then
// renamed. Its names, PART_RECORD and PART_RECORD_NEW, are in names.h.
#pragma once

#include <cstdint>

// Records the first part of an entry of the named volume: the first length
// bytes of the file source, which must hold them. False with errno set when
// it cannot be written; a record in place is then left as it was.
bool WritePartRecord(const char* volume, const char* name, bool stored, const char* source,
                     std::int32_t length);

// Opens the record of the first part of an entry that continues in the
// named volume, positioned on its first data byte, and gives the part's
// length; -1 when there is none, or it belongs to another file, or to a
// volume other than the one numbered just before (when the names carry
// numbers), or it is not whole.
int OpenPartRecord(const char* volume, const char* name, bool stored, std::int32_t* length);

// Removes the record and a half-written replacement.
void RemovePartRecord();
