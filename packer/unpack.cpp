// The unpacking run: one volume's entries restored below the current
// directory, stored ones straight to their files, compressed ones through the
// work file and tosk. Every entry is checked whole before any of it is
// written, and a failed run removes what it half wrote.
#include "unpack.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "entry_reader.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "safe_names.h"
#include "volume.h"

namespace {

// Room for a shown name and a reason in one message argument.
constexpr std::size_t DETAIL_SIZE = 2 * NAME_FIELD_MAX + 96;

char host_name[HOST_NAME_MAX_SIZE];  // the current entry's host path
char shown_name[NAME_FIELD_MAX];     // the current entry's name for messages
char detail[DETAIL_SIZE];            // the second argument of a message
// This run created or extended the work file: after a failure it holds
// nothing worth keeping. Untouched, it may still carry the first part of a
// split file from the previous volume, which a repeated run needs.
bool work_touched;

void RemoveFile(const char* name) {
  Command del = {"del", {name, nullptr, nullptr}};
  platform.run_command(del);
}

void CleanUp() {
  if (work_touched) RemoveFile(WORK_FILE);
  if (volume_handle >= 0) CloseVolume();
}

[[noreturn]] void EndFailed(Message message, const char* arg1 = nullptr,
                            const char* arg2 = nullptr) {
  CleanUp();
  PrintMessage(message, arg1, arg2);
  EndRun(EXIT_FAILED);
}

[[noreturn]] void EndDamaged(EntryError error, const Entry& entry, int entry_number) {
  if (entry.name[0]) {
    ShownName(entry.name, shown_name, sizeof shown_name);
    (void)std::snprintf(detail, sizeof detail, "%s : %s", shown_name, EntryErrorText(error));
  } else {
    (void)std::snprintf(detail, sizeof detail,
                        english ? "entry %d : %s"
                                : "entr\x82"
                                  "e %d : %s",
                        entry_number, EntryErrorText(error));
  }
  EndFailed(Message::DamagedVolume, archive_name.c_str(), detail);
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

void UnpackCompressed(VolumeSource& source, Entry& entry) {
  int work;
  if (entry.continuation) {
    work = platform.open_append(WORK_FILE);
    if (work < 0) EndFailed(Message::MissingPart);
  } else {
    work = platform.create(WORK_FILE);
    if (work < 0) EndFailed(Message::CannotWrite, WORK_FILE, std::strerror(errno));
  }
  work_touched = true;
  CopyData(source, entry, work, WORK_FILE, WORK_FILE);
  if (entry.continues) return;  // the rest comes with the next volume

  MakeDirectories(entry.name);
  // The same case-blind lookup that the platform's own file entries make.
  std::string target = ResolveExistingName(host_name);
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
    // The first part made the directories; nothing is made for a missing one.
    output = platform.open_append(host_name);
    if (output < 0) EndFailed(Message::MissingPart);
  } else {
    MakeDirectories(entry.name);
    output = platform.create(host_name);
    if (output < 0) EndFailed(Message::CannotWrite, shown_name, std::strerror(errno));
  }
  CopyData(source, entry, output, host_name, shown_name);
}

}  // namespace

void UnpackVolume() {
  work_touched = false;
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
    if (!IsSafeName(entry.name)) EndFailed(Message::UnsafeName, shown_name);
    HostName(entry.name, host_name);
    continues = entry.continues;

    PrintMessage(Message::Unpacking);
    PrintText(entry.name);
    PrintText("\n");
    if (entry.stored) {
      UnpackStored(source, entry);
    } else {
      UnpackCompressed(source, entry);
    }
  }
  CloseVolume();
  if (!continues) RemoveFile(WORK_FILE);
}

void MakeDirectories(const char* name) {
  if (!IsSafeName(name)) return;
  char path[HOST_NAME_MAX_SIZE];
  HostName(name, path);
  for (char* p = path; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    platform.make_directory(path);  // an existing directory is fine
    *p = '/';
  }
}
