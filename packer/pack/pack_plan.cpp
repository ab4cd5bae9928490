// The plan of a packing run: the same name rule, entry sizes and placement
// as the run (names.h, entry.h, pack_item.h), over stored bytes the crew
// measured (pack_threads.h).
#include "pack/pack_plan.h"

#include "format/entry.h"
#include "format/names.h"
#include "pack/pack_item.h"

std::int64_t PlannedEntry::Bytes() const {
  return ENTRY_FIXED_OVERHEAD + static_cast<std::int64_t>(name.size()) + length;
}

PackPlanner::PackPlanner(std::int32_t capacity) {
  plan_.capacity = capacity;
  // The run opens its first volume before it reads the first item.
  plan_.volumes.push_back({0, 0, {}});
}

bool PackPlanner::StoredName(std::string_view item, std::string& name, PlanFailure& failure) {
  ItemForm form = ReadItem(item);
  char field[NAME_FIELD_MAX];
  int length = 0;
  switch (MakeStoredName(form.path, !form.compress, field, length)) {
    case NameCheck::Ok:
      name.assign(field, static_cast<std::size_t>(length));
      return true;
    case NameCheck::TooLong:
      failure = {PlanProblem::NameTooLong, std::string(item), 0};
      return false;
    case NameCheck::NotRestorable:
      failure = {PlanProblem::NotRestorable, std::string(item), 0};
      return false;
  }
  return false;
}

bool PackPlanner::Place(std::string_view item, std::int64_t stored_length, PlanFailure& failure) {
  PlannedEntry entry;
  if (!StoredName(item, entry.name, failure)) return false;
  std::int32_t overhead = static_cast<std::int32_t>(entry.name.size()) + ENTRY_FIXED_OVERHEAD;
  std::vector<PlacedEntry> placed;
  if (!PlaceFile(stored_length, overhead, used_, plan_.capacity, placed)) {
    failure = {PlanProblem::OverEntryLimit, std::string(item), 0};
    return false;
  }
  entry.item = item;
  entry.file_length = stored_length;
  for (const PlacedEntry& part : placed) {
    if (part.opens_volume) plan_.volumes.push_back({plan_.volumes.back().number + 1, 0, {}});
    used_ = part.used;
    entry.length = part.length;
    entry.continues = (part.flags & ENTRY_CONTINUES) != 0;
    entry.continuation = (part.flags & ENTRY_CONTINUATION) != 0;
    PlannedVolume& volume = plan_.volumes.back();
    volume.entries.push_back(entry);
    volume.size += entry.Bytes();
  }
  return true;
}
