// The unpacking run: one volume's entries restored below the current
// directory (or -C's), stored ones straight to their files, compressed ones
// through the work file and tosk. Every entry is checked whole before any of
// it is written, and a failed run removes what it half wrote. The first part of a
// split file is also kept in a record (part_record.h) from which the next
// volume's run rebuilds it, so that a join can be run again after a kill.
#include "unpack.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "entry.h"
#include "messages.h"
#include "names.h"
#include "options.h"
#include "part_record.h"
#include "platform/platform.h"
#include "volume.h"

namespace {

char host_name[HOST_NAME_MAX_SIZE];    // the current entry's host path
char shown_name[SHOWN_NAME_MAX_SIZE];  // the current entry's name for messages
// Where the current entry is restored: its host path, below -C's directory
// when one was given. Kept for the run, so restoring allocates once.
std::string output_path;

// Creates every directory on a host path (an existing one is fine).
void MakeDirectories(const std::string& path) {
  std::string directory;
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    directory.assign(path, 0, slash);
    platform.make_directory(directory.c_str());
  }
}
// This run wrote the work file: after a failure it holds nothing worth
// keeping (a first part from the previous volume is kept in its record).
// Untouched, it is left as it was.
bool work_touched;
// This run recorded a first part: after a failure the record goes with it.
bool part_recorded;

void RemoveFile(const char* name) {
  Command del = {"del", {name, nullptr, nullptr}};
  platform.run_command(del);
}

void CleanUp() {
  if (part_recorded) RemovePartRecord();
  if (work_touched) RemoveFile(WORK_FILE);
  if (volume_handle >= 0) CloseVolume();
}

[[noreturn]] void EndFailed(Message message, const char* arg1 = nullptr,
                            const char* arg2 = nullptr) {
  CleanUp();
  PrintMessage(message, arg1, arg2);
  EndRun(EXIT_FAILED);
}

// The damage is named by the entry's name where it was read whole, else by
// the entry's number in the volume.
[[noreturn]] void EndDamaged(EntryError error, const Entry& entry, int entry_number) {
  std::string detail;
  if (entry.name[0]) {
    ShownName(entry.name, shown_name, sizeof shown_name);
    detail = FormatText(ReasonText(Reason::DamageAtName), shown_name, EntryErrorText(error));
  } else {
    detail = FormatText(ReasonText(Reason::DamageAtEntry), std::to_string(entry_number).c_str(),
                        EntryErrorText(error));
  }
  CleanUp();
  PrintMessage(Message::DamagedVolume, HostText{volume_name.c_str()}, detail.c_str());
  EndRun(EXIT_FAILED);
}

// Copies the entry's data into an open output. On a failure the output,
// which would otherwise pass for a whole file, is closed and removed.
void CopyData(VolumeSource& source, Entry& entry, int output, const char* output_name,
              const char* output_shown) {
  while (entry.remaining > 0) {
    std::size_t got = 0;
    EntryError error = ReadEntryData(source, entry, copy_buf, COPY_BUF_SIZE, &got);
    bool written = got == 0 || platform.write(output, copy_buf, got);
    int write_error = errno;
    if (error != EntryError::None || !written) {
      platform.close(output);
      RemoveFile(output_name);
      if (error != EntryError::None) EndDamaged(error, entry, source.entries);
      EndFailed(Message::CannotWrite, output_shown, std::strerror(write_error));
    }
  }
  if (!platform.close(output)) {
    int close_error = errno;
    RemoveFile(output_name);
    EndFailed(Message::CannotWrite, output_shown, std::strerror(close_error));
  }
}

// Creates the output of a continuation and puts the recorded first part
// into it, so that the join starts afresh however often it is run.
int RebuildFirstPart(const Entry& entry, const char* output_name, const char* output_shown) {
  std::int32_t length = 0;
  int record = OpenPartRecord(volume_name.c_str(), entry.name, entry.stored, &length);
  if (record < 0) EndFailed(Message::MissingPart);
  // Nothing is made for a part that is not there.
  if (entry.stored) MakeDirectories(output_path);
  int output = platform.create(output_name);
  if (output < 0) {
    int error = errno;
    platform.close(record);
    EndFailed(Message::CannotWrite, output_shown, std::strerror(error));
  }
  if (!entry.stored) work_touched = true;
  CopyResult copied = CopyBytes(record, output, length);
  int error = errno;
  platform.close(record);
  if (copied != CopyResult::Done) {
    platform.close(output);
    RemoveFile(output_name);
    if (copied != CopyResult::WriteFailed) {
      EndFailed(Message::CannotRead, PART_RECORD, std::strerror(error));
    }
    EndFailed(Message::CannotWrite, output_shown, std::strerror(error));
  }
  return output;
}

// After a first part is whole in its output: the record for the next run.
// Without it the part could not be joined, so the run fails and takes the
// part away rather than leave it looking like a whole file.
void RecordFirstPart(const Entry& entry, const char* output_name) {
  if (!WritePartRecord(volume_name.c_str(), entry.name, entry.stored, output_name, entry.length)) {
    int error = errno;
    RemoveFile(output_name);
    EndFailed(Message::CannotWrite, PART_RECORD, std::strerror(error));
  }
  part_recorded = true;
}

void UnpackCompressed(VolumeSource& source, Entry& entry) {
  int work;
  if (entry.continuation) {
    work = RebuildFirstPart(entry, WORK_FILE, WORK_FILE);
  } else {
    work = platform.create(WORK_FILE);
    if (work < 0) EndFailed(Message::CannotWrite, WORK_FILE, std::strerror(errno));
  }
  work_touched = true;
  CopyData(source, entry, work, WORK_FILE, WORK_FILE);
  if (entry.continues) {
    RecordFirstPart(entry, WORK_FILE);
    return;  // the rest comes with the next volume
  }

  MakeDirectories(output_path);
  // The same case-blind lookup that the platform's own file entries make.
  std::string target = ResolveExistingName(output_path.c_str());
  Command expand = {"tosk", {"d", WORK_FILE, target.c_str()}};
  CommandStatus status = platform.run_command(expand);
  if (status != CommandStatus::Done) {
    // A failing tosk may have left part of the file behind.
    if (status == CommandStatus::Failed) RemoveFile(target.c_str());
    EndFailed(Message::CommandFailed);
  }
}

void UnpackStored(VolumeSource& source, Entry& entry) {
  int output;
  if (entry.continuation) {
    output = RebuildFirstPart(entry, output_path.c_str(), shown_name);
  } else {
    MakeDirectories(output_path);
    output = platform.create(output_path.c_str());
    if (output < 0) EndFailed(Message::CannotWrite, shown_name, std::strerror(errno));
  }
  CopyData(source, entry, output, output_path.c_str(), shown_name);
  if (entry.continues) RecordFirstPart(entry, output_path.c_str());
}

}  // namespace

void UnpackVolume() {
  work_touched = false;
  part_recorded = false;
  volume_name = options.volume;
  OpenVolumeForReading();
  VolumeSource source = FileSource(&volume_handle, platform.file_length(volume_handle));
  Entry entry;
  bool continues = false;
  for (;;) {
    EntryError error = ReadEntry(source, entry);
    if (error == EntryError::End) break;
    // Polled between entries, so a stop leaves whole files behind.
    if (EscPressed()) {
      CleanUp();
      PrintMessage(Message::Stopped);
      EndRun(EXIT_STOPPED);
    }
    if (error != EntryError::None) EndDamaged(error, entry, source.entries);

    ShownName(entry.name, shown_name, sizeof shown_name);
    if (!IsRestorableName(entry.name)) {
      EndFailed(Message::UnsafeName, shown_name);
    }
    HostName(entry.name, host_name);
    output_path = options.directory;
    if (!output_path.empty()) output_path += '/';
    output_path += host_name;
    continues = entry.continues;

    PrintMessage(Message::Unpacking);
    PrintText(shown_name);
    PrintText("\n");
    if (entry.stored) {
      UnpackStored(source, entry);
    } else {
      UnpackCompressed(source, entry);
    }
  }
  CloseVolume();
  if (!continues) {
    // The work file first: until the record goes, a run killed in between
    // and made again can still rebuild the join from it.
    RemoveFile(WORK_FILE);
    RemovePartRecord();
  }
}
