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
#include "messages.h"
#include "names.h"
#include "options.h"
#include "platform/platform.h"
#include "run_guard.h"
#include "script.h"
#include "split.h"
#include "volume.h"

// The item as a terminated string, kept for the length of the run so that
// packing thousands of files does not allocate per file.
static std::string item_text;
static std::string host_path;
static std::string reason_text;

// Ends a failed run; the volumes written so far stay as they are.
[[noreturn]] static void FailRun() {
  if (work_handle >= 0) {
    platform.close(work_handle);
    work_handle = -1;
  }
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
      PrintMessage(Message::UnsafeName, HostText{item_text.c_str()});
      FailRun();
  }
  std::int32_t overhead = name_length + ENTRY_FIXED_OVERHEAD;

  // A stale work file must never be taken for this file's data.
  if (RemoveWorkFile() != CommandStatus::Done) {
    PrintMessage(Message::CommandFailed);
    FailRun();
  }
  item_text.resize(item.size());  // the path, without the "!"
  host_path = ResolveExistingName(item_text.c_str());
  Command command = compress ? Command{"tosk", {"e", host_path.c_str(), WORK_FILE}}
                             : Command{"copy", {host_path.c_str(), WORK_FILE, nullptr}};
  if (platform.run_command(command) != CommandStatus::Done) {
    PrintMessage(Message::CommandFailed);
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
  Split split = DecideSplit(volume_used, volume_capacity, length, overhead);
  if (split.next_volume_first) OpenNextVolume();
  volume_used += split.part + overhead;
  WriteEntryHead(split.rest > 0 ? ENTRY_CONTINUES : 0, name, split.part);
  CopyWorkBytes(split.part);
  if (split.rest > 0) {
    OpenNextVolume();
    volume_used += split.rest + overhead;
    WriteEntryHead(ENTRY_CONTINUATION, name, split.rest);
    CopyWorkBytes(split.rest);
  }
  platform.close(work_handle);
  work_handle = -1;
}

void PackScript() {
  // Before anything is read or written: runs in one directory share "_".
  HoldRunLock();
  ReadScript();
  OpenNextVolume();
  for (;;) {
    PollEscape();
    std::string_view item;
    if (!NextItem(item)) break;
    PackItem(item);
  }
  CloseVolume();
  RemoveWorkFile();
  ReleaseRunLock();
}
