// The plan of a packing run: the same name rule, entry sizes and placement
// as the run (names.h, entry.h, pack_item.h), with the stored bytes
// measured in memory instead of through the work file.
#include "pack/pack_plan.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "codec.h"
#include "format/entry.h"
#include "format/names.h"
#include "options.h"
#include "pack/pack_item.h"
#include "pack/script.h"
#include "platform/dos_names.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t MEASURE_BUF_SIZE = 64 * 1024;

}  // namespace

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

bool PackPlanner::Add(std::string_view item, PlanFailure& failure) {
  // The name is refused before the file is read, as in the run.
  std::string name;
  if (!StoredName(item, name, failure)) return false;
  ItemForm form = ReadItem(item);
  std::string path(form.path);
  std::string host = ItemHostPath(path);
  std::int64_t length = 0;
  if (!MeasureStoredLength(host.c_str(), form.compress, length)) {
    failure = {PlanProblem::CannotRead, std::string(item), errno};
    return false;
  }
  // --store-incompressible: a stream not smaller than the file gives way to
  // the file, under the item's "!" form, as in the run.
  std::int64_t file_length = 0;
  const ItemPlan plan = PlanItem(item);
  if (form.compress && options.store_incompressible &&
      MeasureStoredLength(host.c_str(), false, file_length) &&
      StoreInstead(plan, length, file_length)) {
    return Place(StoredPlan(plan).item, file_length, failure);
  }
  return Place(item, length, failure);
}

bool MeasureStoredLength(const char* host_path, bool compress, std::int64_t& length) {
  int fd = OpenByDosName(host_path, OpenHow::Source);
  if (fd < 0) return false;
  if (!compress) {
    length = platform.file_length(fd);
    int error = errno;
    platform.close(fd);
    errno = error;
    return length >= 0;
  }

  // One encoder of each parse, made when first needed, serves every plan.
  static std::unique_ptr<tosk::Encoder> encoders[2];
  std::unique_ptr<tosk::Encoder>& slot = encoders[options.best ? 1 : 0];
  if (!slot) {
    slot = std::make_unique<tosk::Encoder>(options.best ? tosk::Parse::Best : tosk::Parse::Greedy);
  }
  tosk::Encoder& encoder = *slot;
  std::int64_t counted = 0;
  auto read = [fd](unsigned char* buffer, std::size_t size) -> std::ptrdiff_t {
    return platform.read(fd, buffer, size < MEASURE_BUF_SIZE ? size : MEASURE_BUF_SIZE);
  };
  auto count = [&counted](const unsigned char*, std::size_t size) {
    counted += static_cast<std::int64_t>(size);
    return true;
  };
  tosk::EncodeResult result = encoder.Encode(read, count);
  int error = errno;
  platform.close(fd);
  if (result.read_failed) {
    errno = error ? error : EIO;
    return false;
  }
  length = counted;
  return true;
}

bool PlanScript(const Script& script, std::int32_t capacity, PackPlan& plan, PlanFailure& failure) {
  PackPlanner planner(capacity);
  Script::Cursor items = script.Items();
  std::string_view item;
  while (items.Next(item)) {
    if (!planner.Add(item, failure)) return false;
  }
  plan = planner.plan();
  return true;
}
