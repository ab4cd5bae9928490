// The steps of packing one script item that both packing runs share: the
// item's stored name, and the placement of its data (already compressed or
// copied) into the volumes as one entry, or two when it is split.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/entry.h"
#include "format/names.h"

struct ItemPlan {
  std::string item;  // as listed, "!" included
  std::string path;  // the file's path, without the "!"
  bool compress = true;
  NameCheck check = NameCheck::Ok;
  char name[NAME_FIELD_MAX] = {};  // the stored name ("!" appended when stored)
  int name_length = 0;
};

// Reads an item (never empty) into its plan; prints nothing.
ItemPlan PlanItem(std::string_view item);

// --store-incompressible: whether a compressed item whose stream is
// stream_length bytes goes into the volume as the file itself. Only when
// the stream is not smaller than a non-empty file, and the file's name with
// "!" fits an entry (else the stream is kept).
bool StoreInstead(const ItemPlan& plan, long long stream_length, long long file_length);
// The plan of the same file stored: its item with "!".
ItemPlan StoredPlan(const ItemPlan& plan);

// Ends the run with the name message when the item's name cannot be stored.
void RequireStorableName(const ItemPlan& plan);

// Writes the item's entries: its length bytes of data come from data when
// it is set, else from the open file work_handle. Every failure (a length
// over the entry limit, data that cannot be read back, a volume that cannot
// be written) ends the run with a message, never leaving a partial entry
// behind the length it announces.
void StoreItemData(const ItemPlan& plan, long long length, const unsigned char* data);

// Ends the run when ESC has been pressed. Called between items only, so
// that a stop always leaves whole entries behind.
void PollEscapeBetweenItems();

// Reads the script, refuses it whole when any item is unfit (nothing is
// written then), and opens the first volume: the start of both runs.
void StartPackRun();

// Ends a failed run; the volumes written so far stay as they are, the work
// file goes.
[[noreturn]] void FailPackRun();
