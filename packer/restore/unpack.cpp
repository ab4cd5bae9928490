// The unpacking run: one volume's entries restored below the current
// directory (or -C's), stored ones straight to their files, compressed ones through the
// work file and tosk. Every entry is checked whole before any of it is
// written, and a failed run removes what it half wrote.
//
// Every output goes through OutputDir: directories are walked without
// following a link, a file is made under a temporary name and renamed into
// place once whole (so a failure never costs the file that was there), and
// the volume being read and the other volumes of its set beside it are
// never replaced. A split file's first part stays where it was written (the
// work file, or the stored file in place) with a record of its digest
// (part_record.h); the next volume's run proves the file still begins with
// it and appends in place, so that a join can be run again after a kill
// and the disk holds no second copy of the part.
#include "restore/unpack.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "format/entry.h"
#include "format/names.h"
#include "messages.h"
#include "platform/platform.h"
#include "restore/output_dir.h"
#include "restore/own_files.h"
#include "restore/part_record.h"
#include "restore/restore_target.h"
#include "restore/restored_check.h"
#include "restore/restored_facts.h"
#include "restore/volume_source.h"
#include "restore/whole_set.h"
#include "set/run_guard.h"
#include "set/stop_undoes.h"
#include "set/volume.h"

namespace {

// One run of d over one volume: the state of the entry under way and of
// the files the run made, which a failure or a stop takes back.
class VolumeUnpacker {
 public:
  explicit VolumeUnpacker(const RestoreRun& run) : run_(run), platform(run.platform) {}

  void Run() {
    volume_ = run_.volume;
    SetRunFile(HostText{volume_.c_str()});
    RefuseOwnFileAsVolume();
    // A stop signal undoes what a failure would, from before the lock is
    // taken, so that a stop at any moment leaves no lock file behind.
    std::optional<StopUndoes> undoes;
    undoes.emplace();
    stop_undoes = &*undoes;
    HoldRunLock();
    OpenVolume();
    LoadListings();
    // Entries go below -C's directory when one was given; it is made, with
    // its missing parents, as "mkdir -p" would.
    const char* target = run_.directory.empty() ? "." : run_.directory.c_str();
    OutputDir dir(platform);
    if (std::optional<TargetRefusal> refused =
            OpenRestoreTarget(target, !run_.directory.empty(), RestoreVoice::Unpack, dir)) {
      PrintMessage(Message::CannotWrite, refused->name.c_str(), refused->reason.c_str());
      CleanUp();
      EndRun(EXIT_FAILED);
    }
    output = &dir;
    // Its lock is held: temporaries found in the target are a killed run's
    // leftovers.
    dir.SetExclusive(true);
    try {
      ProtectVolumes(dir);
      for (const char* own : {WORK_FILE, PART_RECORD, PART_RECORD_NEW, PART_RECORD_OLD}) {
        dir.Reserve(own);
      }
      RestoreEntries();
    } catch (const std::bad_alloc&) {
      // The file being written went as it unwound.
      pending = nullptr;
      CleanUp();
      PrintOutOfMemory();
      EndRun(EXIT_FAILED);
    }
    output = nullptr;
    stop_undoes = nullptr;
    undoes.reset();  // before the locks go
    manifest.reset();
    mtree.reset();
    ReleaseRunLock();
    if (entry_failed) EndRun(EXIT_FAILED);
  }

 private:
  const RestoreRun& run_;
  const Platform& platform;

  // The volume given, as named, and open on volume_fd_ (-1 when not).
  std::string volume_;
  int volume_fd_ = -1;
  // Each piece of an entry's data on its way.
  unsigned char copy_buf_[COPY_BUF_SIZE] = {};

  char host_name[HOST_NAME_MAX_SIZE] = {};  // the current entry's host path
  // The current entry's name as the volume holds it ("DATA\\MAP.DAT"), for
  // the lines about unpacking it, and as the restored path ("DATA/MAP.DAT"),
  // for every other line, as x shows names.
  char shown_name[SHOWN_NAME_MAX_SIZE] = {};
  std::string shown_path;
  // This run made the work file afresh: after a failure it holds nothing
  // worth keeping. Untouched, or a first part this run appends to, it is
  // left as it was (a run again cuts it back to the part).
  bool work_touched = false;
  // This run recorded a first part: after a failure the record goes with it.
  bool part_recorded = false;
  // The record this run joined its first entry from, kept for a run over the
  // same volume again: PART_RECORD or PART_RECORD_OLD, or null.
  const char* joined_record = nullptr;
  // An entry failed but the run went on: it ends with EXIT_FAILED.
  bool entry_failed = false;
  // PART_RECORD_OLD names a continuation of this volume whose part is gone
  // (no file, or one that no longer begins with it): a leftover of a run
  // stopped as it ended, which no run can join from again.
  bool old_record_dead = false;
  // A continuation was refused for want of its first part: what the work
  // file and the records hold belongs to a join still to be made.
  bool continuation_refused = false;
  // The target: the current directory.
  OutputDir* output = nullptr;
  // The output being written, removed when the run fails.
  OutputFile* pending = nullptr;
  // What a stop signal takes away: what CleanUp would.
  StopUndoes* stop_undoes = nullptr;
  // Whether tosk can be given its output as /dev/fd/3: asked once per run.
  enum class DescriptorPaths { Unknown, Usable, Missing };
  DescriptorPaths descriptor_paths_found = DescriptorPaths::Unknown;
  // BASE.sha256 and BASE.mtree beside a numbered volume, when there: each
  // restored file is checked against them before it takes its name.
  std::optional<Manifest> manifest;
  std::optional<MtreeListing> mtree;
  std::string manifest_shown, mtree_shown;  // their paths, as messages show them
  // Whom BASE.mtree's modes are restored for, read with the listings.
  RestoreOwner restore_owner;

  void CleanUp() {
    if (pending) output->Discard(*pending);
    pending = nullptr;
    if (part_recorded) RemoveOwnFile(platform, PART_RECORD);
    if (work_touched) RemoveOwnFile(platform, WORK_FILE);
    if (volume_fd_ >= 0) CloseVolume();
  }

  void CloseVolume() {
    if (volume_fd_ >= 0) platform.close(volume_fd_);  // read from: a failed close loses nothing
    volume_fd_ = -1;
  }

  // The length of the open volume when it is a regular file; -1 for a pipe
  // or a device, which are read to their end without knowing it.
  long long VolumeLength() const {
    FileInfo st;
    if (!platform.stat_fd(volume_fd_, &st) || st.kind != FileKind::Regular) return -1;
    return static_cast<long long>(st.size);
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
      detail = FormatText(ReasonText(Reason::DamageAtName), ShownRestoredPath(entry.name).c_str(),
                          EntryErrorText(error));
    } else {
      detail = FormatText(ReasonText(Reason::DamageAtEntry), std::to_string(entry_number).c_str(),
                          EntryErrorText(error));
    }
    CleanUp();
    PrintMessage(Message::DamagedVolume, HostText{volume_.c_str()}, detail.c_str());
    EndRun(EXIT_FAILED);
  }

  // An output that OutputDir refused or could not make ends the run, naming
  // the entry.
  [[noreturn]] void EndRefused(OutputStatus status) {
    RefusalWords words = RefusedOutputWords(status, *output, RestoreVoice::Unpack);
    EndFailed(words.message, shown_path.c_str(),
              words.reason.empty() ? nullptr : words.reason.c_str());
  }

  // Whether a refusal ends the run rather than costing one entry: a name
  // that would leave the directory or replace a volume of the set (a
  // hostile volume, as a damaged one ends it), and a full disk or a failing
  // device, which would fail every file after it too.
  bool EndsTheRun(OutputStatus status) {
    switch (status) {
      case OutputStatus::BadPath:
      case OutputStatus::CrossesLink:
      case OutputStatus::Protected:
        return true;
      case OutputStatus::Failed: {
        int error = output->error();
        return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS ||
               error == ENOMEM;
      }
      default:
        return false;
    }
  }

  // An output that cannot be made (a directory or a file in the way, a
  // directory that cannot be written) costs only its entry: named with the
  // cause; the rest of the volume is restored and the run ends with
  // EXIT_FAILED.
  void ReportRefused(OutputStatus status) {
    if (EndsTheRun(status)) EndRefused(status);
    RefusalWords words = RefusedOutputWords(status, *output, RestoreVoice::Unpack);
    PrintMessage(words.message, shown_path.c_str(),
                 words.reason.empty() ? nullptr : words.reason.c_str());
    // The run goes on: the file and the cause stay in the detail lines too.
    if (!words.reason.empty()) PrintDetail(shown_path.c_str(), words.reason.c_str());
    entry_failed = true;
  }

  // Reads the rest of an entry's data without writing it anywhere.
  void PassOver(VolumeSource& source, Entry& entry) {
    while (entry.remaining > 0) {
      std::size_t got = 0;
      EntryError error = ReadEntryData(source, entry, copy_buf_, COPY_BUF_SIZE, &got);
      if (error != EntryError::None) EndDamaged(error, entry, source.entries);
    }
  }

  // The same before any data was read: the entry's data is passed over. A
  // continuation's first part stays as it is, with its record, for a run
  // again once the output can be written.
  void SkipRefused(VolumeSource& source, Entry& entry, OutputStatus status) {
    ReportRefused(status);
    PassOver(source, entry);
    if (entry.continuation) continuation_refused = true;
  }

  // Why the restored file open on fd disagrees with the listings beside the
  // volume, or empty when it agrees (or none is there).
  std::string Contradiction(int fd) {
    if (!manifest && !mtree) return {};
    Sha256Digest digest;
    std::uint64_t size = 0;
    if (!DigestOfFile(platform, fd, &digest, &size)) {
      int error = errno;
      return FormatText(ReasonText(Reason::FileUnreadable), std::strerror(error));
    }
    switch (CheckRestored(manifest ? &*manifest : nullptr, mtree ? &*mtree : nullptr, host_name,
                          digest, size)) {
      case RestoredCheck::DigestDiffers:
        return FormatText(ReasonText(Reason::SetMtreeDiffers), manifest_shown.c_str());
      case RestoredCheck::SizeDiffers:
        return FormatText(ReasonText(Reason::SetSizeDiffers), mtree_shown.c_str());
      case RestoredCheck::MtreeDiffers:
        return FormatText(ReasonText(Reason::SetMtreeDiffers), mtree_shown.c_str());
      case RestoredCheck::Agrees:
        break;
    }
    return {};
  }

  // A whole file about to take its name (a temporary, or a file joined in
  // place), checked against the listings beside the volume. Why it may not,
  // or empty.
  std::string ContradictionOf(const OutputFile& file) {
    if (!manifest && !mtree) return {};
    int fd = file.OpenForReading();
    if (fd < 0) {
      int error = errno;
      return FormatText(ReasonText(Reason::FileUnreadable), std::strerror(error));
    }
    std::string why = Contradiction(fd);
    platform.close(fd);
    return why;
  }

  // A temporary the listings contradict: it goes, nothing is put under the
  // name, and the run ends with EXIT_FAILED.
  void RefuseContradicted(OutputFile& file, const std::string& why) {
    pending = nullptr;
    output->Discard(file);
    PrintDetail(shown_path.c_str(),
                FormatText(ReasonText(Reason::NothingPlaced), why.c_str()).c_str());
    entry_failed = true;
  }

  // A whole file the listings agree with, before it takes its name: the mode
  // and time BASE.mtree gives it, when it lists it. A failure costs the
  // entry nothing but the run's status.
  void ApplyFacts(const OutputFile& file) {
    const FileFacts* facts = mtree ? mtree->Find(host_name) : nullptr;
    if (!facts) return;
    FactsApplied applied =
        ApplyListedFacts(platform, file.fd(), *facts, restore_owner, mtree_shown);
    if (applied.failed) entry_failed = true;
    if (!applied.problem.empty()) PrintDetail(shown_name, applied.problem.c_str());
  }

  // Puts a whole temporary in place when the listings agree with it.
  void PlaceChecked(OutputFile& file) {
    std::string why = ContradictionOf(file);
    if (!why.empty()) return RefuseContradicted(file, why);
    ApplyFacts(file);
    pending = nullptr;
    OutputStatus committed = output->Commit(file);
    if (committed != OutputStatus::Done) ReportRefused(committed);
  }

  // Copies the entry's data into an open output, named shown in messages. On
  // a failure the run ends and its clean-up removes the output.
  void CopyData(VolumeSource& source, Entry& entry, int fd, const char* shown) {
    while (entry.remaining > 0) {
      std::size_t got = 0;
      EntryError error = ReadEntryData(source, entry, copy_buf_, COPY_BUF_SIZE, &got);
      bool written = got == 0 || platform.write(fd, copy_buf_, got);
      int write_error = errno;
      if (error != EntryError::None || !written) {
        if (error != EntryError::None) EndDamaged(error, entry, source.entries);
        EndFailed(Message::CannotWrite, shown, std::strerror(write_error));
      }
    }
  }

  // Whether the open file is the first part that a continuation joins, proven
  // by a record that may be continued here, the newer one first; *length is
  // then the part's. *disproved tells whether a record stands that proves the
  // file no first part of this entry (another file's, this one's from the
  // wrong volume, or one the file no longer begins with), so that nothing is
  // adopted.
  bool JoinsRecordedPart(const Entry& entry, int file, std::int32_t* length, bool* disproved) {
    *disproved = false;
    for (const char* record : {PART_RECORD, PART_RECORD_OLD}) {
      RecordedPart part;
      switch (CheckPartRecord(platform, record, volume_.c_str(), entry.name, entry.stored, &part)) {
        case RecordMatch::Joinable:
          if (file >= 0 && BeginsWithPart(platform, file, part)) {
            joined_record = record;
            *length = part.length;
            return true;
          }
          *disproved = true;
          if (record == PART_RECORD_OLD) old_record_dead = true;
          break;
        case RecordMatch::Wrong:
        case RecordMatch::Other:
          *disproved = true;
          break;
        case RecordMatch::None:
          break;
      }
    }
    return false;
  }

  // Whether a record stands that this entry may continue: without one the
  // file in place is not even looked for (a missing part makes no directory).
  bool RecordStandsFor(const Entry& entry) {
    for (const char* record : {PART_RECORD, PART_RECORD_OLD}) {
      RecordedPart part;
      if (CheckPartRecord(platform, record, volume_.c_str(), entry.name, entry.stored, &part) ==
          RecordMatch::Joinable) {
        return true;
      }
    }
    return false;
  }

  // Without a record of this entry, the work file that the previous volume's
  // run left is joined as it stands; it is first recorded, so that this join
  // too can be run again. work is the work file open for update, or -1.
  bool AdoptFirstPart(const Entry& entry, int work, std::int32_t* length) {
    if (work < 0) return false;
    long long size = platform.file_length(work);
    bool disproved = false;
    return size >= 0 && size <= INT32_MAX &&
           WritePartRecord(platform, nullptr, entry.name, entry.stored, work,
                           static_cast<std::int32_t>(size)) &&
           JoinsRecordedPart(entry, work, length, &disproved);
  }

  // Cuts a proven first part back to its length (a join killed midway may
  // have appended already) and places the file's position at its end, for
  // the rest; a failure ends the run, closing the file when owned (one held
  // by an OutputFile is closed by the clean-up).
  void CutBackToPart(int fd, std::int32_t length, const char* shown, bool owned) {
    if (platform.set_length(fd, length) && platform.seek(fd, length)) return;
    int error = errno;
    if (owned) platform.close(fd);
    EndFailed(Message::CannotWrite, shown, std::strerror(error));
  }

  // After a first part is whole: the record for the next run. The record this
  // run joined from is kept as the older one, so that this volume can be run
  // again. Without the new record the part could not be joined, so the run
  // fails rather than leave it looking like a whole file.
  // After a refused continuation the record standing is another join still
  // to be made (the volume restored out of order): it is kept as the older one.
  void RecordFirstPart(const Entry& entry, int part) {
    if (joined_record == PART_RECORD || (continuation_refused && joined_record == nullptr)) {
      if (!RenameOwnFile(platform, PART_RECORD, PART_RECORD_OLD) && errno != ENOENT) {
        int error = errno;
        platform.close(part);
        EndFailed(Message::CannotWrite, PART_RECORD_OLD, std::strerror(error));
      }
      joined_record = PART_RECORD_OLD;
      old_record_dead = false;
    }
    bool ok =
        WritePartRecord(platform, volume_.c_str(), entry.name, entry.stored, part, entry.length);
    int error = errno;
    platform.close(part);
    if (!ok) EndFailed(Message::CannotWrite, PART_RECORD, std::strerror(error));
    part_recorded = true;
    stop_undoes->Remove(PART_RECORD);
  }

  // A tosk that ran and failed costs only this entry: its output is removed
  // (the file that stood there stays), and the run goes on. A failure with
  // neither a status nor a signal recorded (a replaced command entry) shows
  // status 0.
  void ReportExpansionFailure(const CommandFailure& failure) {
    bool signaled = failure.signal > 0;
    int value = signaled ? failure.signal : std::max(failure.exit_status, 0);
    std::string why = FormatText(ReasonText(signaled ? Reason::KilledBySignal : Reason::ExitStatus),
                                 std::to_string(value).c_str());
    PrintMessage(Message::ExpansionFailed, shown_path.c_str(), why.c_str());
    entry_failed = true;
  }

  bool DescriptorPathsUsable() {
    if (descriptor_paths_found == DescriptorPaths::Unknown) {
      descriptor_paths_found =
          platform.descriptor_paths() ? DescriptorPaths::Usable : DescriptorPaths::Missing;
    }
    return descriptor_paths_found == DescriptorPaths::Usable;
  }

  // A continuation without its first part costs only this entry: the
  // missing-part message, a detail line naming the volume to restore first,
  // its data passed over and nothing written under its name; the rest of the
  // volume is restored and the run ends with EXIT_FAILED.
  void SayMissingPart() {
    PrintMessage(Message::MissingPart);
    std::string previous = PreviousVolume(volume_.c_str());
    std::string why = previous.empty()
                          ? std::string(ReasonText(Reason::RestoreVolumeBefore))
                          : FormatText(ReasonText(Reason::RestoreFirst), previous.c_str());
    PrintDetail(volume_.c_str(), why.c_str());
    entry_failed = true;
    continuation_refused = true;
  }

  void RefuseContinuation(VolumeSource& source, Entry& entry) {
    SayMissingPart();
    while (entry.remaining > 0) {
      std::size_t got = 0;
      EntryError error = ReadEntryData(source, entry, copy_buf_, COPY_BUF_SIZE, &got);
      if (error != EntryError::None) EndDamaged(error, entry, source.entries);
    }
  }

  void UnpackCompressed(VolumeSource& source, Entry& entry) {
    // A missing first part writes nothing, not even a directory.
    int work = -1;
    std::int32_t length = 0;
    if (entry.continuation) {
      work = OpenRegularForUpdateAt(platform, WORKING_DIRECTORY, WORK_FILE);
      bool disproved = false;
      bool joins = JoinsRecordedPart(entry, work, &length, &disproved);
      if (!joins && !disproved && AdoptFirstPart(entry, work, &length)) {
        // No record proves it: joined as it stands, and said.
        PrintDetail(shown_path.c_str(), ReasonText(Reason::PartNotOurs));
        joins = true;
      }
      if (!joins) {
        if (work >= 0) platform.close(work);
        return RefuseContinuation(source, entry);
      }
    }
    // The output is checked before the work file is touched, so a refused
    // name costs no first part.
    OutputFile file;
    if (!entry.continues) {
      OutputStatus status = output->CreateTemporary(host_name, file);
      if (status != OutputStatus::Done) {
        if (work >= 0) platform.close(work);
        return SkipRefused(source, entry, status);
      }
      pending = &file;
    }
    if (work < 0) {
      work = CreateOwnFile(platform, WORK_FILE);
      if (work < 0) EndFailed(Message::CannotWrite, WORK_FILE, std::strerror(errno));
      work_touched = true;
      stop_undoes->Remove(WORK_FILE);
    } else {
      CutBackToPart(work, length, WORK_FILE, true);
    }
    CopyData(source, entry, work, WORK_FILE);
    if (!platform.close(work)) {
      int error = errno;
      EndFailed(Message::CannotWrite, WORK_FILE, std::strerror(error));
    }
    if (entry.continues) {
      int part = OpenOwnFile(platform, WORK_FILE);
      if (part < 0) EndFailed(Message::CannotRead, WORK_FILE, std::strerror(errno));
      RecordFirstPart(entry, part);
      return;  // the rest comes with the next volume
    }

    // tosk writes the temporary file, which is renamed into place only when
    // tosk succeeded. It is given the descriptor kelvor holds, so that a
    // directory on the way or the temporary swapped for a link meanwhile
    // cannot send its bytes elsewhere; by its path only where /dev/fd is
    // missing (a bare chroot).
    Command expand = {"tosk", {"d", WORK_FILE, nullptr}};
    std::string written;
    if (DescriptorPathsUsable()) {
      written = "/dev/fd/" + std::to_string(CHILD_PASSED_FD);
      expand.pass_fd = file.fd();
    } else {
      // tosk runs in the current directory: the path goes through -C's.
      written = file.written_path();
      if (!run_.directory.empty()) written = run_.directory + "/" + written;
    }
    expand.args[2] = written.c_str();
    // Its Destination line shows the entry's name, not the file it is handed.
    expand.show_destination = shown_name;
    CommandResult result = platform.run_command(expand);
    CommandStatus status = result.status;
    if (status == CommandStatus::CannotStart) {
      CleanUp();
      PrintMessage(Message::CommandFailed);
      PrintDetail("tosk", ReasonText(Reason::ToskNotFound));
      EndRun(EXIT_FAILED);
    }
    if (status == CommandStatus::Failed) {
      pending = nullptr;
      output->Discard(file);
      ReportExpansionFailure(result.failure);
      return;
    }
    PlaceChecked(file);
  }

  // A stored continuation with no record at all beside it: the file in place
  // was left by another reader of the format, or by a restore that finished.
  // The join cannot be proven, so it is kept as the format has it and said:
  // the file as it stands, then the continuation, made under a temporary name
  // and put in place whole, so that the file in place stays as it was until
  // then. A file that already ends with this continuation (a volume restored
  // again once its join was made) is not joined twice: that is refused as a
  // continuation without its part.
  void JoinUnrecorded(VolumeSource& source, Entry& entry, OutputFile& in_place) {
    int first = in_place.fd();
    long long size = platform.file_length(first);
    OutputFile joined;
    OutputStatus status = size < 0 ? OutputStatus::Failed : OutputStatus::Done;
    if (status == OutputStatus::Done) status = output->CreateTemporary(host_name, joined);
    if (status != OutputStatus::Done) {
      output->Discard(in_place);  // not this run's: it stays
      if (size < 0) EndFailed(Message::CannotRead, shown_path.c_str(), std::strerror(errno));
      return SkipRefused(source, entry, status);
    }
    pending = &joined;
    if (!platform.seek(first, 0))
      EndFailed(Message::CannotRead, shown_path.c_str(), std::strerror(errno));
    for (;;) {
      ssize_t got = platform.read(first, copy_buf_, COPY_BUF_SIZE);
      if (got < 0) EndFailed(Message::CannotRead, shown_path.c_str(), std::strerror(errno));
      if (got == 0) break;
      if (!platform.write(joined.fd(), copy_buf_, static_cast<std::size_t>(got))) {
        EndFailed(Message::CannotWrite, shown_path.c_str(), std::strerror(errno));
      }
    }
    // Whether the file's last bytes are this continuation, compared as it
    // is read.
    bool held = entry.length > 0 && size >= entry.length;
    long long compared = size - entry.length;
    unsigned char tail[COPY_BUF_SIZE];
    while (entry.remaining > 0) {
      std::size_t got = 0;
      EntryError error = ReadEntryData(source, entry, copy_buf_, COPY_BUF_SIZE, &got);
      if (error != EntryError::None) EndDamaged(error, entry, source.entries);
      if (held) {
        held = platform.seek(first, compared) &&
               platform.read(first, tail, got) == static_cast<ssize_t>(got) &&
               std::memcmp(tail, copy_buf_, got) == 0;
        compared += static_cast<long long>(got);
      }
      if (got > 0 && !platform.write(joined.fd(), copy_buf_, got)) {
        EndFailed(Message::CannotWrite, shown_path.c_str(), std::strerror(errno));
      }
    }
    output->Discard(in_place);  // closed and left as it is
    if (held) {
      // Said as for any continuation without its part: the file stays whole.
      pending = nullptr;
      output->Discard(joined);
      return SayMissingPart();
    }
    std::string why = ContradictionOf(joined);
    if (!why.empty()) return RefuseContradicted(joined, why);
    ApplyFacts(joined);
    pending = nullptr;
    status = output->Commit(joined);
    if (status != OutputStatus::Done) return ReportRefused(status);
    PrintDetail(shown_path.c_str(), ReasonText(Reason::PartNotOurs));
  }

  // Whether no record of a first part stands at all (none, or none whole).
  bool NoRecordStands(const Entry& entry) {
    for (const char* record : {PART_RECORD, PART_RECORD_OLD}) {
      RecordedPart part;
      if (CheckPartRecord(platform, record, volume_.c_str(), entry.name, entry.stored, &part) !=
          RecordMatch::None) {
        return false;
      }
    }
    return true;
  }

  // A stored file joined in place that the listings contradict: it no longer
  // stands under its name, but is kept beside it as NAME.partial (or, where
  // that name is taken, left as it is); said either way.
  void MoveContradictedAside(OutputFile& file, const std::string& why) {
    std::string aside = file.final_name() + ".partial";
    bool moved = platform.rename_new_at(file.dir_fd(), file.final_name().c_str(), file.dir_fd(),
                                        aside.c_str());
    int error = errno;
    pending = nullptr;
    output->Commit(file);  // closes it: it was opened in place
    std::string reason = moved ? FormatText(ReasonText(Reason::KeptAsPartial), why.c_str(),
                                            HostToConsole(aside.c_str()).c_str())
                               : why + " (" + std::strerror(error) + ")";
    PrintDetail(shown_path.c_str(), reason.c_str());
    entry_failed = true;
  }

  void UnpackStored(VolumeSource& source, Entry& entry) {
    // A missing first part writes nothing, not even a directory.
    OutputFile file;
    if (entry.continuation) {
      // Only a record proves the file in place a first part; with none at
      // all, it is joined as it stands (JoinUnrecorded). A record of another
      // part refuses it.
      bool unrecorded = NoRecordStands(entry);
      if (!unrecorded && !RecordStandsFor(entry)) return RefuseContinuation(source, entry);
      OutputStatus status = output->OpenInPlace(host_name, file);
      // A missing file is a missing part; any other refusal costs the entry.
      bool missing = status == OutputStatus::Failed && output->error() == ENOENT;
      if (missing) return RefuseContinuation(source, entry);
      if (status != OutputStatus::Done) return SkipRefused(source, entry, status);
      if (unrecorded) return JoinUnrecorded(source, entry, file);
      bool disproved = false;
      std::int32_t length = 0;
      if (!JoinsRecordedPart(entry, file.fd(), &length, &disproved)) {
        output->Discard(file);  // this run did not make it: it stays
        return RefuseContinuation(source, entry);
      }
      pending = &file;  // a failure closes it and leaves it, the part in it
      CutBackToPart(file.fd(), length, shown_path.c_str(), false);
    } else {
      OutputStatus status = output->CreateTemporary(host_name, file);
      if (status != OutputStatus::Done) return SkipRefused(source, entry, status);
      pending = &file;
    }
    CopyData(source, entry, file.fd(), shown_path.c_str());
    if (entry.continues) {
      // Recorded from the whole part before it takes its place.
      int part = OpenRegularAt(platform, file.dir_fd(), file.written_name().c_str());
      if (part < 0) {
        int error = errno;
        EndFailed(Message::CannotRead, shown_path.c_str(), std::strerror(error));
      }
      RecordFirstPart(entry, part);
      pending = nullptr;
      OutputStatus committed = output->Commit(file);
      if (committed != OutputStatus::Done) ReportRefused(committed);
      return;
    }
    if (entry.continuation) {
      // Joined in place: the file is whole only now.
      std::string why = ContradictionOf(file);
      if (!why.empty()) return MoveContradictedAside(file, why);
      ApplyFacts(file);
      pending = nullptr;
      OutputStatus committed = output->Commit(file);
      if (committed != OutputStatus::Done) ReportRefused(committed);
      return;
    }
    PlaceChecked(file);
  }

  // Opens the volume given, or ends the run: the not-found message with its
  // cause, or the line naming what is wrong with a floppy image.
  void OpenVolume() {
    VolumeOpening opening = OpenVolumeForReading(volume_);
    if (opening.fd >= 0) {
      volume_fd_ = opening.fd;
      return;
    }
    if (opening.floppy) {
      std::string line = FloppyDetailLine(opening.floppy);
      platform.print_error(line.data(), line.size());
    } else {
      // The message also covers a volume that exists but cannot be read.
      PrintMessage(Message::VolumeNotFound);
      PrintDetail(volume_.c_str(), opening.missing.c_str());
    }
    EndRun(EXIT_FAILED);
  }

  // The volume itself, and the other volumes of its set when it lies in the
  // target directory (BASE.N by name), are never written over.
  void ProtectVolumes(OutputDir& dir) {
    dir.Protect(volume_fd_);
    VolumeName name;
    if (!NumberedVolume(volume_, name)) return;
    ReserveSetNames(dir, volume_.substr(0, LastComponentStart(volume_)) + name.base);
  }

  // At the end of a run that went through: what the next run needs stays,
  // the rest goes. A volume whose last entry is whole leaves nothing behind,
  // so a join it made cannot be made again: run again, its continuation is
  // refused and the file restored stays as it is. The work file first: until
  // the records go, a run killed in between and made again still finds the
  // first part they prove, or refuses. After a refused continuation they are
  // left for the volume that join needs.
  void KeepOnlyWhatIsNeeded(bool continues) {
    // Made whole or not at all: a stop signal meanwhile waits for the end of
    // it, so that no record is left without the others.
    StopSignalsHeld held;
    if (continuation_refused) {
      // A refused continuation writes nothing to the work file: what this run
      // put there is its own entries', and no first part when none ends it.
      if (!continues && work_touched) RemoveOwnFile(platform, WORK_FILE);
      // An older record whose part is gone only stands in the way.
      if (old_record_dead) RemoveOwnFile(platform, PART_RECORD_OLD);
      return;
    }
    if (!continues) {
      RemoveOwnFile(platform, WORK_FILE);
      RemoveOwnFile(platform, PART_RECORD);
      RemoveOwnFile(platform, PART_RECORD_OLD);
      return;
    }
    if (joined_record != PART_RECORD_OLD) RemoveOwnFile(platform, PART_RECORD_OLD);
  }

  // A volume named as one of the run's own files ("_", "_.part", any case)
  // would be removed as that file at the end of the run.
  void RefuseOwnFileAsVolume() {
    std::string last(HostLastComponent(volume_));
    if (!IsReservedName(last.c_str())) return;
    PrintMessage(Message::ReservedName, HostText{volume_.c_str()});
    EndRun(EXIT_FAILED);
  }

  // Every entry of the volume, then the work file and records the next
  // volume needs kept.
  void RestoreEntries() {
    VolumeFile volume{&platform, volume_fd_};
    VolumeSource source = FileSource(&volume, VolumeLength());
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
      shown_path = ShownRestoredPath(entry.name);
      SetRunFile(shown_path.c_str());
      if (!IsSafeName(entry.name)) EndFailed(Message::UnsafeName, shown_path.c_str());
      if (IsReservedName(entry.name)) EndFailed(Message::ReservedName, shown_path.c_str());
      HostName(entry.name, host_name);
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
    KeepOnlyWhatIsNeeded(continues);
  }

  // BASE.sha256 and BASE.mtree beside a numbered volume ("DIR/BASE.N"). One
  // there that cannot be read is said, and the run ends with EXIT_FAILED
  // after restoring what it can.
  void LoadListings() {
    manifest.reset();
    mtree.reset();
    VolumeName name;
    if (!NumberedVolume(volume_, name)) return;
    std::string base = volume_.substr(0, LastComponentStart(volume_)) + name.base;
    bool read = LoadManifestBeside(base, manifest);
    read = LoadMtreeBeside(base, mtree) && read;
    if (!read) entry_failed = true;
    manifest_shown = HostToConsole(ManifestPathFor(base).c_str());
    mtree_shown = HostToConsole(MtreePathFor(base).c_str());
    if (mtree) restore_owner = CurrentRestoreOwner(platform);
  }
};

}  // namespace

void UnpackVolume(const RestoreRun& run) {
  VolumeUnpacker(run).Run();
}
