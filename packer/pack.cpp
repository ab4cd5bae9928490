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
#include "pack_check.h"
#include "pack_manifest.h"
#include "platform/platform.h"
#include "script.h"
#include "split.h"
#include "volume.h"

// The item as a terminated string, kept for the length of the run so that
// packing thousands of files does not allocate per file.
static std::string item_text;
static std::string host_path;
static std::string reason_text;

// The volume that last went over the target size and was warned about.
static int warned_volume = -1;

// Ends a failed run; the volumes written so far stay as they are, the work
// file, a copy of one file that may be gigabytes large, goes.
[[noreturn]] static void FailRun() {
  if (work_handle >= 0) {
    platform.close(work_handle);
    work_handle = -1;
  }
  platform.remove_file(WORK_FILE);
  if (volume_handle >= 0) CloseVolume();
  EndRun(EXIT_FAILED);
}

// Between items only, so that a stop always leaves whole entries behind.
static void PollEscape() {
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
                 : failure.writing ? Reason::CannotWriteBecause
                                   : Reason::CannotReadBecause;
    reason = FormatText(ReasonText(why), std::strerror(failure.error));
  } else if (failure.exit_status >= 0) {
    reason =
        FormatText(ReasonText(Reason::ToskStatus), std::to_string(failure.exit_status).c_str());
  } else if (failure.signal > 0) {
    reason = FormatText(ReasonText(Reason::ToskSignal), std::to_string(failure.signal).c_str());
  }
  // Through a replaced command entry nothing more is known.
  if (!reason.empty()) PrintDetail(name, reason.c_str());
  FailRun();
}

// The design puts a file that does not fit whole into the next volume
// however large it is; the user learns which volume outgrew the disk, and
// through which file, on standard error.
static void WarnIfOverTarget() {
  if (volume_used <= options.capacity || warned_volume == volume_number) return;
  warned_volume = volume_number;
  std::string reason =
      FormatText(ReasonText(Reason::VolumeOverTarget), std::to_string(volume_used).c_str(),
                 std::to_string(options.capacity).c_str()) +
      " " + HostToConsole(item_text.c_str());
  PrintDetail(volume_name.c_str(), reason.c_str());
}

static void WriteEntryHead(std::uint16_t flags, const char* name, std::int32_t length) {
  unsigned char head[ENTRY_HEAD_MAX];
  WriteVolume(head, EncodeEntryHead(flags, name, length, head));
}

// The entry of the current item cannot be written because the work file
// cannot be read back.
static void ReportWorkFileError(const char* what) {
  reason_text = FormatText(ReasonText(Reason::WorkFileRead), what);
  PrintMessage(Message::CannotWrite, HostText{item_text.c_str()}, reason_text.c_str());
}

// Moves exactly count bytes of the work file into the volume. The work file
// holds at least that many (its length was taken when it was opened); a
// read that fails or ends early ends the run rather than leave an entry
// shorter than its length field says.
static void CopyWorkBytes(std::int32_t count) {
  if (volume_handle < 0) FailVolumeWrite(EBADF);
  switch (CopyBytes(work_handle, volume_handle, count)) {
    case CopyResult::Done:
      return;
    case CopyResult::WriteFailed:
      FailVolumeWrite(errno);
    case CopyResult::ReadFailed:
      ReportWorkFileError(std::strerror(errno));
      FailRun();
    case CopyResult::EndedEarly:
      ReportWorkFileError(ReasonText(Reason::EndedEarly));
      FailRun();
  }
}

static void PackItem(std::string_view item) {
  item_text.assign(item);
  bool compress = true;
  if (item.back() == '!') {
    item.remove_suffix(1);
    compress = false;
  }

  char name[NAME_FIELD_MAX];
  int name_length = 0;
  switch (MakeStoredName(item, !compress, name, name_length)) {
    case NameCheck::Ok:
      break;
    case NameCheck::TooLong:
      PrintMessage(Message::NameTooLong, HostText{item_text.c_str()});
      FailRun();
    case NameCheck::NotRestorable:
    case NameCheck::NotCodePage:  // both refused by the check before packing
      PrintMessage(Message::UnsafeName, HostText{item_text.c_str()});
      FailRun();
  }
  std::int32_t overhead = name_length + ENTRY_FIXED_OVERHEAD;

  // A stale work file must never be taken for this file's data.
  if (CommandStatus status = RemoveWorkFile(); status != CommandStatus::Done) {
    FailCommand(status, WORK_FILE);
  }
  item_text.resize(item.size());  // the path, without the "!"
  host_path = ResolveExistingName(item_text.c_str());
  Command command = compress ? Command{"tosk", {"e", host_path.c_str(), WORK_FILE}}
                             : Command{"copy", {host_path.c_str(), WORK_FILE, nullptr}};
  if (CommandStatus status = RunCommand(command); status != CommandStatus::Done) {
    FailCommand(status, item_text.c_str());
  }
  // tosk read the file, not kelvor: the manifest reads it once more.
  if (PackManifestWanted() && !HashPackedFile(host_path.c_str(), name)) {
    PrintMessage(Message::CannotRead, HostText{item_text.c_str()}, std::strerror(errno));
    FailRun();
  }

  work_handle = platform.open_read(WORK_FILE);
  if (work_handle < 0) {
    // The command said it succeeded, yet left nothing to store.
    PrintMessage(Message::CommandFailed);
    FailRun();
  }
  long long file_length = platform.file_length(work_handle);
  if (file_length < 0) {
    ReportWorkFileError(std::strerror(errno));
    FailRun();
  }
  // The entry's length field is a signed 32-bit count, and every sum of the
  // split rule must stay within it.
  if (file_length > LargestFileLength(overhead)) {
    PrintMessage(Message::CannotWrite, HostText{item_text.c_str()},
                 ReasonText(Reason::OverEntryLimit));
    FailRun();
  }

  std::int32_t length = static_cast<std::int32_t>(file_length);
  Split split = DecideSplit(volume_used, options.capacity, length, overhead);
  if (split.next_volume_first) OpenNextVolume();
  volume_used += split.part + overhead;
  WarnIfOverTarget();
  WriteEntryHead(split.rest > 0 ? ENTRY_CONTINUES : 0, name, split.part);
  CopyWorkBytes(split.part);
  if (split.rest > 0) {
    OpenNextVolume();
    volume_used += split.rest + overhead;
    WarnIfOverTarget();
    WriteEntryHead(ENTRY_CONTINUATION, name, split.rest);
    CopyWorkBytes(split.rest);
  }
  platform.close(work_handle);
  work_handle = -1;
}

void PackScript() {
  ReadScript();
  // Nothing is written before every item has been found fit.
  RefuseBadScriptItems(options.base_name);
  warned_volume = -1;
  remove_work_file_on_failure = true;
  volume_name = options.base_name;
  OpenNextVolume();
  for (;;) {
    PollEscape();
    std::string_view item;
    if (!NextItem(item)) break;
    PackItem(item);
  }
  CloseVolume();
  RemoveWorkFile();
  if (!SavePackManifest(options.base_name)) {
    std::string path = ManifestPathFor(CutAtFirstDot(options.base_name));
    PrintMessage(Message::CannotWrite, HostText{path.c_str()}, std::strerror(errno));
    EndRun(EXIT_FAILED);
  }
}
