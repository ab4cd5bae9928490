// The plan of a packing run, made without writing anything: the bytes each
// item's entries take, placed by the placement the run itself uses
// (PlaceFile, pack_item.h). The stored bytes come from the crew that packs
// on threads (pack_threads.h): counted only for the dry run (PlanScript),
// kept for the image run, which then writes that very data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One entry a volume will hold.
struct PlannedEntry {
  std::string item;              // the script's item, as written (a host string)
  std::string name;              // the entry's name field ("DIR\FILE.TXT", "!" when stored)
  std::int32_t length = 0;       // data bytes of this entry
  std::int64_t file_length = 0;  // data bytes of the whole file, over all its entries
  bool continues = false;        // the file goes on in the next volume
  bool continuation = false;     // the rest of a file begun in the volume before
  std::int64_t Bytes() const;    // the entry's bytes in the volume: head and data
};

struct PlannedVolume {
  int number = 0;
  std::int64_t size = 0;  // bytes of the volume file
  std::vector<PlannedEntry> entries;
};

struct PackPlan {
  std::int32_t capacity = 0;  // the target size of a volume
  std::vector<PlannedVolume> volumes;
  // Whether the volume comes out larger than the target: a file placed
  // whole, or the rest of a split one, that the target cannot hold.
  bool Oversized(const PlannedVolume& volume) const { return volume.size > capacity; }
};

enum class PlanProblem {
  None,
  NameTooLong,     // the stored name does not fit the name field
  NotRestorable,   // the stored name would be refused on unpacking
  CannotRead,      // the file cannot be read; error says why
  Changed,         // a file of the tree is no longer the one the check saw
  OverEntryLimit,  // the file's stored bytes exceed an entry's length field
};

struct PlanFailure {
  PlanProblem problem = PlanProblem::None;
  std::string item;  // the script's item at fault
  int error = 0;     // errno, for CannotRead
};

// Builds a plan item by item, in the script's order.
class PackPlanner {
 public:
  explicit PackPlanner(std::int32_t capacity);

  // Adds an item ("PATH" or "PATH!") whose stored bytes are known: false,
  // with failure set and the plan unchanged, when the run would stop at it.
  bool Place(std::string_view item, std::int64_t stored_length, PlanFailure& failure);

  const PackPlan& plan() const { return plan_; }

 private:
  // The name field of an item, checked as the run checks it before it
  // reads the file; false with failure set.
  static bool StoredName(std::string_view item, std::string& name, PlanFailure& failure);

  PackPlan plan_;
  std::int32_t used_ = 0;  // bytes counted into the last volume
};
