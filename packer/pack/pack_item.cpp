// One script item on its way into the volumes, for every packing run: its
// stored name and host file, the placement of its stored bytes, and the
// entries that carry them.
#include "pack/pack_item.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/entry.h"
#include "format/names.h"
#include "format/split.h"
#include "messages.h"
#include "pack/pack_check.h"
#include "pack/pack_leftovers.h"
#include "pack/pack_run.h"
#include "pack/script.h"
#include "pack/tree_source.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/volume.h"

static void PrintHeldWarnings(EntryWriter& writer) {
  for (const EntryWriter::HeldWarning& held : writer.held_warnings) {
    PrintDetail(held.volume.c_str(), held.reason.c_str());
  }
  writer.held_warnings.clear();
}

// A file's whole entry (its name, the fixed bytes and all its stored bytes)
// before its entries are written.
static void NoteWholeEntry(EntryWriter& writer, std::int64_t whole, std::int32_t capacity) {
  if (!writer.holding_warnings) return;
  if (whole <= capacity) {
    writer.holding_warnings = false;
    PrintHeldWarnings(writer);
    return;
  }
  if (writer.smallest_whole_entry == 0 || whole < writer.smallest_whole_entry) {
    writer.smallest_whole_entry = whole;
  }
}

void EndOverTargetWarnings(PackRun& run) {
  EntryWriter& writer = run.writer;
  if (!writer.holding_warnings) return;
  writer.holding_warnings = false;
  if (writer.held_warnings.empty()) return;
  const std::string reason =
      FormatText(ReasonText(Reason::SizeBelowRunEntries), std::to_string(run.capacity).c_str(),
                 std::to_string(writer.smallest_whole_entry).c_str(),
                 std::to_string(writer.held_warnings.size()).c_str());
  // Named as the size was given: its /m argument, else --disk, else the set.
  const std::string named = !run.capacity_argument.empty() ? run.capacity_argument
                            : run.disk_kb > 0              ? std::string("--disk")
                                                           : run.base_name;
  PrintDetail(named.c_str(), reason.c_str());
  writer.held_warnings.clear();
}

// The work file, a copy of one file that may be gigabytes large, goes with
// a failed run; the volume being written is cut back to its whole entries
// (a failure may come in the middle of one), the volumes before stay as
// they are.
void FailPackRun(PackRun& run) {
  const EntryWriter& writer = run.writer;
  VolumeWriter& volumes = run.volumes;
  if (volumes.work_handle >= 0) {
    run.platform.close(volumes.work_handle);
    volumes.work_handle = -1;
  }
  RemoveByDosName(WORK_FILE);
  if (volumes.handle >= 0) {
    SetVolumeCutOnStop(-1, 0);
    (void)run.platform.set_length(volumes.handle, writer.whole_entries_volume == volumes.number
                                                      ? writer.whole_entries_length
                                                      : 0);
    volumes.Close();
  }
  EndRun(EXIT_FAILED);
}

void FailPackRunOutOfMemory(PackRun& run) {
  PrintOutOfMemory();
  FailPackRun(run);
}

void PollEscapeBetweenItems() {
  if (EscPressed()) {
    PrintMessage(Message::Stopped);
    EndRun(EXIT_STOPPED);
  }
}

// A file that does not fit whole goes into the next volume however large it
// is; the user learns which volume outgrew the disk, and through which
// file, on standard error.
// A size of 0 or below puts every file into a volume of its own by rule:
// the command line told that once for the run.
// So does a positive size below the smallest entry.
static void WarnIfOverTarget(EntryWriter& writer, const VolumeWriter& volumes, const ItemPlan& plan,
                             std::int32_t capacity) {
  if (capacity < ENTRY_SMALLEST) return;
  if (volumes.used <= capacity || writer.warned_volume == volumes.number) return;
  writer.warned_volume = volumes.number;
  std::string reason =
      FormatText(ReasonText(Reason::VolumeOverTarget), std::to_string(volumes.used).c_str(),
                 std::to_string(capacity).c_str()) +
      " " + HostToConsole(plan.path.c_str());
  if (writer.holding_warnings) {
    writer.held_warnings.push_back({volumes.name, std::move(reason)});
    return;
  }
  PrintDetail(volumes.name.c_str(), reason.c_str());
}

static std::size_t WriteEntryHead(VolumeWriter& volumes, std::uint16_t flags, const char* name,
                                  std::int32_t length) {
  unsigned char head[ENTRY_HEAD_MAX];
  std::size_t size = EncodeEntryHead(flags, name, length, head);
  volumes.Write(head, size);
  return size;
}

void ReportWorkFileError(const ItemPlan& plan, const char* what) {
  const std::string reason = FormatText(ReasonText(Reason::WorkFileRead), what);
  PrintMessage(Message::CannotWrite, HostText{plan.path.c_str()}, reason.c_str());
}

// Moves exactly count bytes of the work file into the volume. The work file
// holds at least that many (its length was taken when it was opened); a
// read that fails or ends early ends the run rather than leave an entry
// shorter than its length field says.
static void CopyWorkBytes(PackRun& run, const ItemPlan& plan, std::int32_t count,
                          const CopyWatcher& seen) {
  VolumeWriter& volumes = run.volumes;
  if (volumes.handle < 0) volumes.Fail(EBADF);
  std::vector<unsigned char>& buffer = run.writer.buffer;
  switch (
      CopyBytes(volumes.work_handle, volumes.handle, count, buffer.data(), buffer.size(), seen)) {
    case CopyResult::Done:
      return;
    case CopyResult::WriteFailed:
      volumes.Fail(errno);
    case CopyResult::ReadFailed:
      ReportWorkFileError(plan, std::strerror(errno));
      FailPackRun(run);
    case CopyResult::EndedEarly:
      ReportWorkFileError(plan, ReasonText(Reason::EndedEarly));
      FailPackRun(run);
  }
}

// count data bytes of the item, from memory at data + offset or from the
// work file.
static void CopyItemBytes(PackRun& run, const ItemPlan& plan, const unsigned char* data,
                          std::int32_t offset, std::int32_t count, const CopyWatcher& seen) {
  if (data) {
    run.volumes.Write(data + offset, static_cast<std::size_t>(count));
    if (seen) seen(data + offset, static_cast<std::size_t>(count));
  } else {
    CopyWorkBytes(run, plan, count, seen);
  }
}

// One entry: its head, then count data bytes of the item. A stop signal
// meanwhile cuts the volume back to the entries before it.
static void WriteEntry(PackRun& run, const ItemPlan& plan, std::uint16_t flags,
                       const unsigned char* data, std::int32_t offset, std::int32_t count,
                       const CopyWatcher& seen) {
  EntryWriter& writer = run.writer;
  VolumeWriter& volumes = run.volumes;
  if (writer.whole_entries_volume != volumes.number) {
    writer.whole_entries_volume = volumes.number;
    writer.whole_entries_length = 0;
  }
  SetVolumeCutOnStop(volumes.handle, writer.whole_entries_length);
  std::size_t head = WriteEntryHead(volumes, flags, plan.name, count);
  CopyItemBytes(run, plan, data, offset, count, seen);
  writer.whole_entries_length += static_cast<long long>(head) + count;
  SetVolumeCutOnStop(volumes.handle, writer.whole_entries_length);
}

std::string ItemHostPath(const PackRun& run, const std::string& path) {
  return run.FromTree() ? TreeHostPath(path) : ScriptItemHostPath(run.platform, path);
}

std::string ScriptItemHostPath(const Platform& platform, const std::string& path) {
  if (ItemNameForm(path) == NameForm::CodePage437) {
    std::string text = ResolveExistingName(Cp437ToUtf8(path.data(), path.size()).c_str());
    FileInfo st;
    if (platform.stat_at(WORKING_DIRECTORY, text.c_str(), &st, Links::Followed)) return text;
  }
  return ResolveExistingName(path.c_str());
}

SourceOpen OpenItemSource(const PackRun& run, const ItemPlan& plan, const std::string& host_path) {
  if (run.FromTree()) return OpenTreeFile(run, plan.path);
  const int fd = OpenByDosName(host_path.c_str(), OpenHow::Source);
  if (fd >= 0) return {fd, SourceFault::None, 0};
  const int error = errno;
  return {-1,
          error == EISDIR || error == EINVAL ? SourceFault::NotRegular : SourceFault::CannotOpen,
          error};
}

void FailItemSource(PackRun& run, const ItemPlan& plan, const SourceOpen& source) {
  PrintMessage(Message::CommandFailed);
  std::string reason;
  switch (source.fault) {
    case SourceFault::None:
    case SourceFault::CannotOpen:
      reason = FormatText(ReasonText(Reason::FileUnreadable), std::strerror(source.error));
      break;
    case SourceFault::NotRegular:
      reason = ReasonText(source.error == EISDIR ? Reason::IsDirectory : Reason::NotRegularFile);
      break;
    case SourceFault::Changed:
      reason = ReasonText(Reason::ChangedDuringRun);
      break;
  }
  PrintDetail(plan.path.c_str(), reason.c_str());
  FailPackRun(run);
}

ItemPlan PlanItem(std::string_view item) {
  ItemPlan plan;
  plan.item.assign(item);
  ItemForm form = ReadItem(item);
  plan.compress = form.compress;
  plan.path.assign(form.path);
  plan.check = MakeStoredName(form.path, !plan.compress, plan.name, plan.name_length);
  return plan;
}

bool StoreInstead(const PackRun& run, const ItemPlan& plan, long long stream_length,
                  long long file_length) {
  const bool instead = run.store_incompressible && plan.compress && file_length > 0 &&
                       stream_length >= file_length && StoredPlan(plan).check == NameCheck::Ok;
  if (instead) NoteStoredInstead(run, plan.item);
  return instead;
}

ItemPlan StoredPlan(const ItemPlan& plan) {
  return PlanItem(plan.item + "!");
}

void RequireStorableName(PackRun& run, const ItemPlan& plan) {
  switch (plan.check) {
    case NameCheck::Ok:
      return;
    case NameCheck::TooLong:
      PrintMessage(Message::NameTooLong, HostText{plan.item.c_str()});
      FailPackRun(run);
    case NameCheck::NotRestorable:  // refused by the check before packing
      PrintMessage(Message::UnsafeName, HostText{plan.item.c_str()});
      FailPackRun(run);
  }
}

bool PlaceFile(std::int64_t stored_length, std::int32_t overhead, std::int32_t used,
               std::int32_t capacity, std::vector<PlacedEntry>& entries) {
  entries.clear();
  // The entry's length field is a signed 32-bit count, and every sum of the
  // split rule must stay within it.
  if (stored_length > LargestFileLength(overhead)) return false;
  const auto length = static_cast<std::int32_t>(stored_length);
  const Split split = DecideSplit(used, capacity, length, overhead);
  if (split.next_volume_first) used = 0;
  entries.push_back({split.next_volume_first, split.rest > 0 ? ENTRY_CONTINUES : std::uint16_t{0},
                     0, split.part, used + split.part + overhead});
  if (split.rest > 0) {
    entries.push_back({true, ENTRY_CONTINUATION, split.part, split.rest, split.rest + overhead});
  }
  return true;
}

void StoreItemData(PackRun& run, const ItemPlan& plan, long long file_length,
                   const unsigned char* data, const CopyWatcher& seen) {
  std::vector<PlacedEntry> entries;
  VolumeWriter& volumes = run.volumes;
  if (!PlaceFile(file_length, plan.name_length + ENTRY_FIXED_OVERHEAD, volumes.used, run.capacity,
                 entries)) {
    PrintMessage(Message::CannotWrite, HostText{plan.path.c_str()},
                 ReasonText(Reason::OverEntryLimit));
    FailPackRun(run);
  }
  NoteWholeEntry(run.writer, file_length + plan.name_length + ENTRY_FIXED_OVERHEAD, run.capacity);
  for (const PlacedEntry& entry : entries) {
    if (entry.opens_volume) volumes.OpenNext();
    volumes.used = entry.used;
    WarnIfOverTarget(run.writer, volumes, plan, run.capacity);
    WriteEntry(run, plan, entry.flags, data, entry.offset, entry.length, seen);
  }
}

void StartPackRun(PackRun& run) {
  ReadRunItems(run);
  // Nothing is written before every item has been found fit.
  RefuseBadScriptItems(run);
  OpenNewSet(run);
}

void OpenNewSet(PackRun& run) {
  EntryWriter& writer = run.writer;
  writer.warned_volume = -1;
  writer.held_warnings.clear();
  writer.holding_warnings = run.capacity >= ENTRY_SMALLEST;
  writer.smallest_whole_entry = 0;
  writer.whole_entries_volume = -1;
  // Nothing of an earlier set is deleted, and none of it is left to be
  // read as part of this one.
  MoveEarlierSetAside(run.platform, run.base_name);
  run.volumes.Start(run.base_name);
}
