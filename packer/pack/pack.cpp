// The packing run: each file of the script is compressed by tosk (or copied
// when its item ends with "!") into the work file, whose bytes then become
// one entry of the current volume, or two entries when the file is split
// across the end of a volume.
#include "pack/pack.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "format/entry.h"
#include "format/names.h"
#include "format/split.h"
#include "messages.h"
#include "options.h"
#include "pack/pack_check.h"
#include "pack/pack_item.h"
#include "pack/pack_leftovers.h"
#include "pack/pack_manifest.h"
#include "pack/pack_threads.h"
#include "pack/script.h"
#include "pack/tree_source.h"
#include "platform/platform.h"
#include "set/manifest.h"
#include "set/run_guard.h"
#include "set/run_lock.h"
#include "set/volume.h"

static std::string host_path;
static std::string reason_text;

// The volume that last went over the target size and was warned about.
static int warned_volume = -1;

// The length of the whole entries of the volume written now: where a stop
// signal cuts it back to.
static int whole_entries_volume = -1;
static long long whole_entries_length = 0;

// Set while PackItem moves an item's data from the work file into the
// volume with the manifest wanted: the bytes go to its digest as they pass.
static bool digest_work_bytes = false;

// The work file, a copy of one file that may be gigabytes large, goes with
// a failed run; the volumes written so far stay as they are.
void FailPackRun() {
  if (work_handle >= 0) {
    platform.close(work_handle);
    work_handle = -1;
  }
  platform.remove_file(WORK_FILE);
  if (volume_handle >= 0) CloseVolume();
  EndRun(EXIT_FAILED);
}

void PollEscapeBetweenItems() {
  if (EscPressed()) {
    PrintMessage(Message::Stopped);
    EndRun(EXIT_STOPPED);
  }
}

static CommandStatus RunCommand(const Command& command) {
  last_command_failure = CommandFailure{};
  return platform.run_command(command);
}

static CommandStatus RemoveWorkFile() {
  return RunCommand(Command{"del", {WORK_FILE, nullptr, nullptr}});
}

// The command-failed message, and under it the detail line that says which
// of its causes it was: a file the copy could not read or write (a full
// disk), tosk missing or failing, or a work file that cannot be removed.
[[noreturn]] static void FailCommand(CommandStatus status, const char* item) {
  PrintMessage(Message::CommandFailed);
  const CommandFailure& failure = last_command_failure;
  const char* name = item;
  std::string reason;
  if (status == CommandStatus::CannotStart) {
    name = "tosk";
    reason = ReasonText(Reason::ToskNotFound);
  } else if (failure.file && failure.not_regular) {
    name = failure.file;
    reason = ReasonText(failure.error == EISDIR ? Reason::IsDirectory : Reason::NotRegularFile);
  } else if (failure.file) {
    name = failure.file;
    Reason why = failure.removing  ? Reason::CannotRemove
                 : failure.writing ? Reason::FileUnwritable
                                   : Reason::FileUnreadable;
    reason = FormatText(ReasonText(why), std::strerror(failure.error));
  } else if (failure.exit_status >= 0) {
    reason =
        FormatText(ReasonText(Reason::ToskStatus), std::to_string(failure.exit_status).c_str());
  } else if (failure.signal > 0) {
    reason = FormatText(ReasonText(Reason::ToskSignal), std::to_string(failure.signal).c_str());
  }
  // Through a replaced command entry nothing more is known.
  if (!reason.empty()) PrintDetail(name, reason.c_str());
  FailPackRun();
}

// The script was checked before the first volume; a file put in the item's
// place since would have tosk wait for ever on a FIFO, or read a device
// without end. (The copy refuses such a file itself.)
static void RequireStillRegular(const ItemPlan& plan) {
  FileInfo st;
  if (!platform.stat_at(WORKING_DIRECTORY, host_path.c_str(), &st, Links::Followed) ||
      st.kind == FileKind::Regular)
    return;
  last_command_failure = CommandFailure{};
  last_command_failure.file = plan.path.c_str();
  last_command_failure.not_regular = true;
  last_command_failure.error = st.kind == FileKind::Directory ? EISDIR : EINVAL;
  FailCommand(CommandStatus::Failed, plan.path.c_str());
}

// A file that does not fit whole goes into the next volume however large it
// is; the user learns which volume outgrew the disk, and through which
// file, on standard error.
// A size of 0 or below puts every file into a volume of its own by rule:
// the command line told that once for the run.
static void WarnIfOverTarget(const ItemPlan& plan) {
  if (options.capacity <= 0) return;
  if (volume_used <= options.capacity || warned_volume == volume_number) return;
  warned_volume = volume_number;
  std::string reason =
      FormatText(ReasonText(Reason::VolumeOverTarget), std::to_string(volume_used).c_str(),
                 std::to_string(options.capacity).c_str()) +
      " " + HostToConsole(plan.path.c_str());
  PrintDetail(volume_name.c_str(), reason.c_str());
}

static std::size_t WriteEntryHead(std::uint16_t flags, const char* name, std::int32_t length) {
  unsigned char head[ENTRY_HEAD_MAX];
  std::size_t size = EncodeEntryHead(flags, name, length, head);
  WriteVolume(head, size);
  return size;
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
  switch (CopyBytes(work_handle, volume_handle, count,
                    digest_work_bytes ? CopyWatcher(AddPackedBytes) : CopyWatcher())) {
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

// One entry: its head, then count data bytes of the item. A stop signal
// meanwhile cuts the volume back to the entries before it.
static void WriteEntry(const ItemPlan& plan, std::uint16_t flags, const unsigned char* data,
                       std::int32_t offset, std::int32_t count) {
  if (whole_entries_volume != volume_number) {
    whole_entries_volume = volume_number;
    whole_entries_length = 0;
  }
  SetVolumeCutOnStop(volume_handle, whole_entries_length);
  std::size_t head = WriteEntryHead(flags, plan.name, count);
  CopyItemBytes(plan, data, offset, count);
  whole_entries_length += static_cast<long long>(head) + count;
  SetVolumeCutOnStop(volume_handle, whole_entries_length);
}

std::string ItemHostPath(const std::string& path) {
  if (!options.from_directory.empty()) return TreeHostPath(path);
  if (ItemNameForm(path) == NameForm::CodePage437) {
    std::string text = ResolveExistingName(Cp437ToUtf8(path.data(), path.size()).c_str());
    FileInfo st;
    if (platform.stat_at(WORKING_DIRECTORY, text.c_str(), &st, Links::Followed)) return text;
  }
  return ResolveExistingName(path.c_str());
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

bool StoreInstead(const ItemPlan& plan, long long stream_length, long long file_length) {
  return options.store_incompressible && plan.compress && file_length > 0 &&
         stream_length >= file_length && StoredPlan(plan).check == NameCheck::Ok;
}

ItemPlan StoredPlan(const ItemPlan& plan) {
  return PlanItem(plan.item + "!");
}

void RequireStorableName(const ItemPlan& plan) {
  switch (plan.check) {
    case NameCheck::Ok:
      return;
    case NameCheck::TooLong:
      PrintMessage(Message::NameTooLong, HostText{plan.item.c_str()});
      FailPackRun();
    case NameCheck::NotRestorable:  // refused by the check before packing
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
  WarnIfOverTarget(plan);
  WriteEntry(plan, split.rest > 0 ? ENTRY_CONTINUES : 0, data, 0, split.part);
  if (split.rest > 0) {
    OpenNextVolume();
    volume_used += split.rest + overhead;
    WarnIfOverTarget(plan);
    WriteEntry(plan, ENTRY_CONTINUATION, data, split.part, split.rest);
  }
}

// --store-incompressible: the stream tosk wrote is not smaller than the
// file, so the file is copied into the work file in its place and stored
// under its "!" name, as its item with "!" would be.
static void StoreIfIncompressible(ItemPlan& plan) {
  FileInfo st;
  int work = platform.open_read(WORK_FILE);
  if (work < 0) return;  // reported as the command's failure below
  const long long stream_length = platform.file_length(work);
  platform.close(work);
  if (!platform.stat_at(WORKING_DIRECTORY, host_path.c_str(), &st, Links::Followed) ||
      !StoreInstead(plan, stream_length, st.size)) {
    return;
  }
  plan = StoredPlan(plan);
  if (CommandStatus status = RemoveWorkFile(); status != CommandStatus::Done) {
    FailCommand(status, WORK_FILE);
  }
  Command copy{"copy", {host_path.c_str(), WORK_FILE}};
  if (CommandStatus status = RunCommand(copy); status != CommandStatus::Done) {
    FailCommand(status, plan.path.c_str());
  }
}

// tosk read the file, not kelvor: the digest is of what the entry's data
// restores, taken as it went into the volume, so that a file changed since
// tosk read it cannot give the manifest other bytes than the set holds.
static void AddToManifest(const ItemPlan& plan, const FileFacts& facts) {
  tosk::StreamFault fault = FinishPackedBytes(plan.name, facts);
  if (fault == tosk::StreamFault::None) return;
  PrintMessage(Message::CommandFailed);
  PrintDetail(plan.path.c_str(), ReasonText(Reason::PackedStreamDamaged));
  FailPackRun();
}

static void PackItem(std::string_view item) {
  ItemPlan plan = PlanItem(item);
  RequireStorableName(plan);

  // A stale work file must never be taken for this file's data.
  if (CommandStatus status = RemoveWorkFile(); status != CommandStatus::Done) {
    FailCommand(status, WORK_FILE);
  }
  host_path = ItemHostPath(plan.path);
  if (plan.compress) RequireStillRegular(plan);
  Command command = Command{"copy", {host_path.c_str(), WORK_FILE}};
  if (plan.compress) {
    command = options.best ? Command{"tosk", {"e", "--best", host_path.c_str(), WORK_FILE}}
                           : Command{"tosk", {"e", host_path.c_str(), WORK_FILE}};
  }
  // The time and mode the file had when it was read.
  FileFacts facts;
  if (FileInfo st; PackManifestWanted() &&
                   platform.stat_at(WORKING_DIRECTORY, host_path.c_str(), &st, Links::Followed)) {
    facts = FileFactsOf(st);
  }
  // tosk's Source line shows the item as the script gives it.
  std::string shown_item = HostToConsole(plan.path.c_str());
  command.show_source = shown_item.c_str();
  if (CommandStatus status = RunCommand(command); status != CommandStatus::Done) {
    FailCommand(status, plan.path.c_str());
  }
  if (plan.compress && options.store_incompressible) StoreIfIncompressible(plan);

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
  digest_work_bytes = PackManifestWanted();
  if (digest_work_bytes) StartPackedBytes(plan.compress);
  StoreItemData(plan, file_length, nullptr);
  digest_work_bytes = false;
  platform.close(work_handle);
  work_handle = -1;
  if (PackManifestWanted()) AddToManifest(plan, facts);
}

// The work file is removed before each file and at the end: a file of the
// user's under its name (or one left by a run stopped with ESC) is lost, so
// the user hears of it.
static void WarnIfWorkFileTaken() {
  FileInfo st;
  if (!platform.stat_at(WORKING_DIRECTORY, WORK_FILE, &st, Links::NotFollowed) ||
      st.kind == FileKind::Directory)
    return;
  PrintDetail(WORK_FILE, ReasonText(Reason::WorkFileReplaced));
}

void StartPackRun() {
  ReadScript();
  // Nothing is written before every item has been found fit.
  RefuseBadScriptItems(options.base_name);
  warned_volume = -1;
  whole_entries_volume = -1;
  // Nothing of an earlier set is deleted, and none of it is left to be
  // read as part of this one.
  MoveEarlierSetAside(options.base_name);
  remove_work_file_on_failure = true;
  volume_name = options.base_name;
  OpenNextVolume();
}

// The run's one summary line, on standard error so that standard output
// keeps the DOS lines alone.
static void PrintPackSummary() {
  ScriptTotals totals = CheckedScriptTotals();
  std::string line =
      FormatText(MessageText(Message::PackSummary), std::to_string(totals.items).c_str(),
                 std::to_string(volume_number + 1).c_str(), std::to_string(totals.bytes).c_str(),
                 std::to_string(volume_bytes_written).c_str());
  platform.print_error(line.data(), line.size());
}

// What a stop signal (Ctrl-C, kill, a closed session) undoes while the
// run packs, as ESC would between files: a line saying so, the work file
// and the run lock removed, the volume cut back to its whole entries (see
// EndStoppedRun); the process then ends by the signal.
class StopUndoes {
 public:
  explicit StopUndoes(bool work_file) {
    std::string text = MessageText(Message::StoppedBySignal);
    std::size_t number = text.find("%s");
    SetStopLine(MessagesGoToStandardError(), ConsoleBytes(std::string_view(text).substr(0, number)),
                ConsoleBytes(std::string_view(text).substr(number + 2)));
    if (work_file) work_slot_ = RemoveOnStopSignal(WORK_FILE);
    if (RunLockFileIsOwn()) lock_slot_ = RemoveOnStopSignal(LOCK_FILE);
    InstallStopHandlers();
  }
  ~StopUndoes() {
    SetStopLine(-1, {}, {});
    SetVolumeCutOnStop(-1, 0);
    KeepOnStopSignal(work_slot_);
    KeepOnStopSignal(lock_slot_);
  }
  StopUndoes(const StopUndoes&) = delete;
  StopUndoes& operator=(const StopUndoes&) = delete;

 private:
  int work_slot_ = -1;
  int lock_slot_ = -1;
};

static void RunPackScript(bool keep_lock) {
  // Before anything is read or written: runs in one directory share "_".
  HoldRunLock();
  HoldVolumeDirectoryLock(options.base_name);
  RemoveKilledRunTemporaries();
  StopUndoes stop_undoes(options.jobs == JOBS_NOT_GIVEN);
  if (options.jobs != JOBS_NOT_GIVEN) {
    PackScriptOnThreads(WorkerCount(options.jobs), options.quiet);
  } else {
    StartPackRun();
    WarnIfWorkFileTaken();
    for (;;) {
      PollEscapeBetweenItems();
      std::string_view item;
      if (!NextItem(item)) break;
      PackItem(item);
    }
    CloseVolume();
    RemoveWorkFile();
  }
  std::string path;
  if (!SavePackManifest(options.base_name, path)) {
    PrintMessage(Message::CannotWrite, HostText{path.c_str()}, std::strerror(errno));
    EndRun(EXIT_FAILED);
  }
  if (!options.quiet) PrintPackSummary();
  if (!keep_lock) ReleaseRunLock();
}

void PackScript() {
  RunPackScript(false);
}

void PackScriptKeepingLocks() {
  RunPackScript(true);
}
