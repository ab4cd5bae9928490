// The steps of packing one script item that every packing run and the plan
// share: the item's stored name, the placement of its data (already
// compressed or copied) into the volumes as one entry, or two when it is
// split, and the writing of those entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/entry.h"
#include "format/names.h"
#include "pack/tree_source.h"
#include "set/volume.h"

struct PackRun;

// The bytes an entry's data passes through from a file into the volume.
constexpr std::size_t ENTRY_COPY_SIZE = 65536;

// What the entry writing of one run keeps from item to item.
struct EntryWriter {
  // The volume that last went over the target size and was warned about.
  int warned_volume = -1;
  // While no file of the run has had a whole entry within the target size,
  // the warnings about volumes over it wait: a target below every entry of
  // the run is told in one line at its end, as a size below the smallest
  // possible entry is told once for the run. The first file whose whole
  // entry fits prints those held, and the warnings after it are printed as
  // they come.
  struct HeldWarning {
    std::string volume;
    std::string reason;
  };
  std::vector<HeldWarning> held_warnings;
  bool holding_warnings = false;
  std::int64_t smallest_whole_entry = 0;
  // The length of the whole entries of the volume written now: where a stop
  // signal or a failure cuts it back to.
  int whole_entries_volume = -1;
  long long whole_entries_length = 0;
  // The copy buffer of the run's own.
  std::vector<unsigned char> buffer = std::vector<unsigned char>(ENTRY_COPY_SIZE);
};

struct ItemPlan {
  std::string item;  // as listed, "!" included
  std::string path;  // the file's path, without the "!"
  bool compress = true;
  NameCheck check = NameCheck::Ok;
  char name[NAME_FIELD_MAX] = {};  // the stored name ("!" appended when stored)
  int name_length = 0;
};

// The host file an item's path (without its "!") names, found ignoring
// case. A path that is no UTF-8 was written in code page 437: it names the
// file whose UTF-8 name is that text, or, when there is none, the file
// named by its bytes as they stand.
// A tree's item names DIR/PATH (TreeHostPath).
std::string ItemHostPath(const PackRun& run, const std::string& path);
// The same for a script's item.
std::string ScriptItemHostPath(const Platform& platform, const std::string& path);

// Opens the file an item names for packing, on every road: a tree's item
// down from the directory the check listed (OpenTreeFile), a script's item
// at host_path, a regular file only, never waiting on a FIFO. Safe on any
// thread.
SourceOpen OpenItemSource(const PackRun& run, const ItemPlan& plan, const std::string& host_path);

// Ends the run for an item whose file could not be opened to be packed:
// the command-failed message and a detail line naming the item and why.
[[noreturn]] void FailItemSource(PackRun& run, const ItemPlan& plan, const SourceOpen& source);

// Reads an item (never empty) into its plan; prints nothing.
ItemPlan PlanItem(std::string_view item);

// --store-incompressible: whether a compressed item whose stream is
// stream_length bytes goes into the volume as the file itself. Only when
// the stream is not smaller than a non-empty file, and the file's name with
// "!" fits an entry (else the stream is kept).
bool StoreInstead(const PackRun& run, const ItemPlan& plan, long long stream_length,
                  long long file_length);
// The plan of the same file stored: its item with "!".
ItemPlan StoredPlan(const ItemPlan& plan);

// Ends the run with the name message when the item's name cannot be stored.
void RequireStorableName(PackRun& run, const ItemPlan& plan);

// One entry of a file placed into the volumes.
struct PlacedEntry {
  bool opens_volume = false;  // the next volume is begun for it
  std::uint16_t flags = 0;    // ENTRY_CONTINUES, ENTRY_CONTINUATION
  std::int32_t offset = 0;    // where its data begins in the file's stored bytes
  std::int32_t length = 0;    // its data bytes
  std::int32_t used = 0;      // the bytes counted into its volume once it is there
  bool operator==(const PlacedEntry&) const = default;
};

// The placement rule of the run and of its plan alike: the entries of a
// file of stored_length bytes whose name makes entries of overhead bytes,
// with used bytes already counted into the current volume of capacity
// bytes. False when the stored bytes exceed what an entry can describe.
bool PlaceFile(std::int64_t stored_length, std::int32_t overhead, std::int32_t used,
               std::int32_t capacity, std::vector<PlacedEntry>& entries);

// Writes the item's entries: its length bytes of data come from data when
// it is set, else from the open file work_handle; every data byte passes
// through seen on its way into the volume. Every failure (a length over the
// entry limit, data that cannot be read back, a volume that cannot be
// written) ends the run with a message, never leaving a partial entry behind
// the length it announces.
void StoreItemData(PackRun& run, const ItemPlan& plan, long long length, const unsigned char* data,
                   const CopyWatcher& seen = {});

// The entry of the item cannot be written because the work file cannot be
// read back: the message saying so, with what went wrong.
void ReportWorkFileError(const ItemPlan& plan, const char* what);

// Ends the run when ESC has been pressed. Called between items only, so
// that a stop always leaves whole entries behind.
void PollEscapeBetweenItems();

// Reads the run's items (once), refuses them whole when any item is unfit
// (nothing is written then), and opens the first volume.
void StartPackRun(PackRun& run);
// The same without reading the items: earlier set files moved aside, the
// first volume opened.
void OpenNewSet(PackRun& run);

// At the end of a run that packed every item: when no file's whole entry
// fitted the target size, one warning line for the run in place of the
// warnings held for each volume over it.
void EndOverTargetWarnings(PackRun& run);

// Ends a failed run; the volume being written is cut back to its whole
// entries, those before stay as they are, the work file goes.
[[noreturn]] void FailPackRun(PackRun& run);
// The same after an allocation failed: the out-of-memory line naming the
// run's current file (SetRunFile) first.
[[noreturn]] void FailPackRunOutOfMemory(PackRun& run);
