// The packing run: each file of the script is compressed by tosk (or copied
// when its item ends with "!") into the work file, whose bytes then become
// one entry of the current volume, or two entries when the file is split
// across the end of a volume.
#include "pack.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "entry.h"
#include "manifest.h"
#include "messages.h"
#include "names.h"
#include "options.h"
#include "pack_item.h"
#include "pack_manifest.h"
#include "pack_threads.h"
#include "platform/platform.h"
#include "run_guard.h"
#include "script.h"
#include "split.h"
#include "volume.h"

static std::string host_path;
static std::string reason_text;

void FailPackRun() {
  if (work_handle >= 0) {
    platform.close(work_handle);
    work_handle = -1;
  }
  if (volume_handle >= 0) CloseVolume();
  EndRun(EXIT_FAILED);
}

void PollEscapeBetweenItems() {
  if (EscPressed()) {
    PrintMessage(Message::Stopped);
    EndRun(EXIT_STOPPED);
  }
}

static CommandStatus RemoveWorkFile() {
  Command del{"del", {WORK_FILE, nullptr, nullptr}};
  return platform.run_command(del);
}

static void WriteEntryHead(std::uint16_t flags, const char* name, std::int32_t length) {
  unsigned char head[ENTRY_HEAD_MAX];
  WriteVolume(head, EncodeEntryHead(flags, name, length, head));
}

// The entry of the current item cannot be written because the work file
// cannot be read back.
static void ReportWorkFileError(const ItemPlan& plan, const char* what) {
  reason_text = FormatText(ReasonText(Reason::WorkFileRead), what);
  PrintMessage(Message::CannotWrite, HostText{plan.path.c_str()}, reason_text.c_str());
}

// Moves exactly count bytes of the work file into the volume. The work file
// holds at least that many (its length was taken when it was opened); a
// read that fails or ends early ends the run rather than leave an entry
// shorter than its length field says.
static void CopyWorkBytes(const ItemPlan& plan, std::int32_t count) {
  if (volume_handle < 0) FailVolumeWrite(EBADF);
  switch (CopyBytes(work_handle, volume_handle, count)) {
    case CopyResult::Done:
      return;
    case CopyResult::WriteFailed:
      FailVolumeWrite(errno);
    case CopyResult::ReadFailed:
      ReportWorkFileError(plan, std::strerror(errno));
      FailPackRun();
    case CopyResult::EndedEarly:
      ReportWorkFileError(plan, ReasonText(Reason::EndedEarly));
      FailPackRun();
  }
}

// count data bytes of the item, from memory at data + offset or from the
// work file.
static void CopyItemBytes(const ItemPlan& plan, const unsigned char* data, std::int32_t offset,
                          std::int32_t count) {
  if (data) {
    WriteVolume(data + offset, static_cast<std::size_t>(count));
  } else {
    CopyWorkBytes(plan, count);
  }
}

ItemPlan PlanItem(std::string_view item) {
  ItemPlan plan;
  plan.item.assign(item);
  if (item.back() == '!') {
    item.remove_suffix(1);
    plan.compress = false;
  }
  plan.path.assign(item);
  plan.check = MakeStoredName(item, !plan.compress, plan.name, plan.name_length);
  return plan;
}

void RequireStorableName(const ItemPlan& plan) {
  switch (plan.check) {
    case NameCheck::Ok:
      return;
    case NameCheck::TooLong:
      PrintMessage(Message::NameTooLong, HostText{plan.item.c_str()});
      FailPackRun();
    case NameCheck::NotRestorable:
      PrintMessage(Message::UnsafeName, HostText{plan.item.c_str()});
      FailPackRun();
  }
}

void StoreItemData(const ItemPlan& plan, long long file_length, const unsigned char* data) {
  std::int32_t overhead = plan.name_length + ENTRY_FIXED_OVERHEAD;
  // The entry's length field is a signed 32-bit count, and every sum of the
  // split rule must stay within it.
  if (file_length > LargestFileLength(overhead)) {
    PrintMessage(Message::CannotWrite, HostText{plan.path.c_str()},
                 ReasonText(Reason::OverEntryLimit));
    FailPackRun();
  }

  std::int32_t length = static_cast<std::int32_t>(file_length);
  Split split = DecideSplit(volume_used, options.capacity, length, overhead);
  if (split.next_volume_first) OpenNextVolume();
  volume_used += split.part + overhead;
  WriteEntryHead(split.rest > 0 ? ENTRY_CONTINUES : 0, plan.name, split.part);
  CopyItemBytes(plan, data, 0, split.part);
  if (split.rest > 0) {
    OpenNextVolume();
    volume_used += split.rest + overhead;
    WriteEntryHead(ENTRY_CONTINUATION, plan.name, split.rest);
    CopyItemBytes(plan, data, split.part, split.rest);
  }
}

static void PackItem(std::string_view item) {
  ItemPlan plan = PlanItem(item);
  RequireStorableName(plan);

  // A stale work file must never be taken for this file's data.
  if (RemoveWorkFile() != CommandStatus::Done) {
    PrintMessage(Message::CommandFailed);
    FailPackRun();
  }
  host_path = ResolveExistingName(plan.path.c_str());
  Command command = plan.compress ? Command{"tosk", {"e", host_path.c_str(), WORK_FILE}}
                                  : Command{"copy", {host_path.c_str(), WORK_FILE, nullptr}};
  if (platform.run_command(command) != CommandStatus::Done) {
    PrintMessage(Message::CommandFailed);
    FailPackRun();
  }
  // tosk read the file, not kelvor: the manifest reads it once more.
  if (PackManifestWanted() && !HashPackedFile(host_path.c_str(), plan.name)) {
    PrintMessage(Message::CannotRead, HostText{plan.path.c_str()}, std::strerror(errno));
    FailPackRun();
  }

  work_handle = platform.open_read(WORK_FILE);
  if (work_handle < 0) {
    // The command said it succeeded, yet left nothing to store.
    PrintMessage(Message::CommandFailed);
    FailPackRun();
  }
  long long file_length = platform.file_length(work_handle);
  if (file_length < 0) {
    ReportWorkFileError(plan, std::strerror(errno));
    FailPackRun();
  }
  StoreItemData(plan, file_length, nullptr);
  platform.close(work_handle);
  work_handle = -1;
}

void PackScript() {
  // Before anything is read or written: runs in one directory share "_".
  HoldRunLock();
  if (options.jobs != JOBS_NOT_GIVEN) {
    PackScriptOnThreads(WorkerCount(options.jobs), options.quiet);
  } else {
    ReadScript();
    volume_name = options.base_name;
    OpenNextVolume();
    for (;;) {
      PollEscapeBetweenItems();
      std::string_view item;
      if (!NextItem(item)) break;
      PackItem(item);
    }
    CloseVolume();
    RemoveWorkFile();
  }
  if (!SavePackManifest(options.base_name)) {
    std::string path = ManifestPathFor(CutAtFirstDot(options.base_name));
    PrintMessage(Message::CannotWrite, HostText{path.c_str()}, std::strerror(errno));
    EndRun(EXIT_FAILED);
  }
  ReleaseRunLock();
}
