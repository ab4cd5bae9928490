// Walking a whole set of volumes; see set_reader.h.
#include "restore/set_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "format/names.h"
#include "messages.h"
#include "platform/platform.h"
#include "restore/entry_scan.h"
#include "restore/volume_source.h"
#include "set/floppy_image.h"
#include "set/volume.h"

namespace {

// Entry data is read in pieces of this size: large enough that a volume
// costs few reads, small enough to stay in the cache beside the decoder.
constexpr std::size_t SET_READ_PIECE = 256 * 1024;

std::string ShownEntry(const Entry& entry, int number) {
  if (!entry.name[0]) {
    std::string text = "#";
    text += std::to_string(number);
    return text;
  }
  return ShownRestoredPath(entry.name);
}

class Walk {
 public:
  Walk(const Platform& platform, const VolumeSet& set, SetVisitor& visitor, WalkMode mode)
      : platform(platform),
        set_(set),
        visitor_(visitor),
        keep_going_(mode.keep_going || mode.salvage),
        salvage_(mode.salvage) {}

  int Run();

 private:
  // The volume being read.
  struct Open {
    const SetVolume& volume;
    int fd;
    long long length;  // -1 for a pipe or a device
    BufferedVolume& buffered;
    VolumeSource& source;
  };

  // Reads one volume's entries; false when the walk must end.
  bool ReadVolume(const SetVolume& volume);
  bool ReadEntries(Open& open);
  // Salvaging: moves the reading to the next entry the checks accept at or
  // after byte `from`; false when there is none (or the volume is a pipe).
  bool Resume(Open& open, long long from);
  // Passes an entry's data to the visitor (or over it when skip).
  EntryError PassData(VolumeSource& source, Entry& entry, bool skip, bool& refused);
  void RecordFault(const std::string& volume, long long offset, std::string entry,
                   std::string reason) {
    ++faults_;
    visitor_.Fault({volume, offset, std::move(entry), std::move(reason)});
  }
  // The file waiting for its continuation is not whole.
  void DropPending() {
    if (pending_) visitor_.DropFile(file_);
    pending_ = false;
  }
  // Reports a volume that is not there (and the file that needed it).
  void ReportMissing(const std::string& path) {
    RecordFault(path, -1, "",
                FormatText(ReasonText(Reason::SetVolumeMissing), set_.Range().c_str()));
    DropPending();
  }

  const Platform& platform;
  const VolumeSet& set_;
  SetVisitor& visitor_;
  bool keep_going_;
  bool salvage_;
  int faults_ = 0;
  bool stopped_ = false;  // a visitor refused to go on
  SetFile file_;
  bool pending_ = false;  // file_ continues in the next volume
  // Entry data is read into read_piece_; heads and small files come from
  // volume_buffer_ (see BufferedVolume).
  std::vector<unsigned char> read_piece_ = std::vector<unsigned char>(SET_READ_PIECE);
  std::vector<unsigned char> volume_buffer_ = std::vector<unsigned char>(BufferedVolume::SIZE);
};

int Walk::Run() {
  const std::vector<SetVolume>& volumes = set_.volumes();
  SetVolume volume = volumes.front();
  // Found without its first volume: what it held is reported lost.
  if (volume.number != 0) ReportMissing(set_.PathOf(0));
  for (;;) {
    if (!ReadVolume(volume) && !keep_going_) break;
    if (stopped_) break;
    NextVolume next = set_.After(volume.number);
    if (next.kind == NextKind::Found) {
      volume = next.volume;
      continue;
    }
    if (next.kind == NextKind::Missing || pending_) {
      ReportMissing(next.kind == NextKind::Missing ? next.volume.path
                                                   : set_.PathOf(volume.number + 1));
    }
    if (next.kind != NextKind::Missing || !salvage_) break;
    // Salvaging: on with the next volume that is there.
    auto later = std::upper_bound(volumes.begin(), volumes.end(), volume.number,
                                  [](std::uint32_t n, const SetVolume& v) { return n < v.number; });
    volume = *later;
  }
  DropPending();
  return faults_ + (stopped_ ? 1 : 0);
}

bool Walk::ReadVolume(const SetVolume& volume) {
  SetRunFile(HostText{volume.path.c_str()});
  visitor_.StartVolume(volume.number, volume.path);
  long long length = 0;
  SetFault failed;
  int fd = OpenSetVolume(platform, volume.path, length, failed);
  if (fd < 0) {
    RecordFault(failed.volume, -1, "", failed.reason);
    DropPending();
    return false;
  }
  visitor_.VolumeOpened(length < 0);
  BufferedVolume buffered{&platform, fd, volume_buffer_.data()};
  VolumeSource source = BufferedSource(&buffered, length);
  Open open{volume, fd, length, buffered, source};
  bool whole = ReadEntries(open);
  platform.close(fd);
  return whole;
}

bool Walk::Resume(Open& open, long long from) {
  if (!salvage_ || open.length < 0) return false;
  long long at = FindNextEntry(platform, open.fd, from, open.length);
  if (at < 0 || !platform.seek(open.fd, at)) return false;
  open.buffered.position = open.buffered.end = 0;
  open.source.taken = at;
  open.source.left = open.length - at;
  open.source.last_continues = false;
  if (open.source.entries < 1) open.source.entries = 1;
  visitor_.Resumed(open.volume.path, at);
  return true;
}

bool Walk::ReadEntries(Open& open) {
  const SetVolume& volume = open.volume;
  VolumeSource& source = open.source;
  bool whole = true;
  // Where the data of the last entry read whole begins: a length changed
  // upwards hides the next head inside what was taken for data, so the
  // search after damage starts there.
  long long search_from = 0;
  Entry entry;
  for (;;) {
    long long offset = source.taken;
    EntryError error = ReadEntry(source, entry);
    if (error == EntryError::End) return whole;
    // Salvaging, an entry cut short is read as far as it goes, so that its
    // readable part is kept; the cut is reported when its data runs out.
    bool cut = salvage_ && error == EntryError::CutData;
    if (error != EntryError::None && !cut) {
      RecordFault(volume.path, offset, ShownEntry(entry, source.entries), EntryErrorText(error));
      DropPending();
      whole = false;
      if (Resume(open, std::max(search_from, offset + 1))) continue;
      return false;
    }
    long long data_offset = source.taken;
    std::string shown = ShownEntry(entry, source.entries);

    bool joined = false;
    bool pairing_reported = false;
    if (pending_) {
      pending_ = false;
      joined = entry.continuation && entry.stored == file_.stored &&
               std::strcmp(entry.name, file_.name) == 0;
      if (!joined) {
        std::string pending_shown = ShownRestoredPath(file_.name);
        std::string reason =
            entry.continuation ? FormatText(ReasonText(Reason::SetContinuationOther), shown.c_str())
                               : ReasonText(Reason::SetContinuationMissing);
        RecordFault(volume.path, offset, pending_shown, reason);
        visitor_.DropFile(file_);
        pairing_reported = true;
        whole = false;
        if (!keep_going_) return false;
      }
    }

    bool skip = false;
    bool tail = false;
    if (joined) {
      file_.last_volume = volume.number;
      file_.last_path = volume.path;
      file_.last_offset = offset;
      file_.last_data_offset = data_offset;
      file_.packed += entry.length;
    } else if (entry.continuation) {
      // Its first part is lost: its data is passed over, or, salvaging,
      // handed on as the file's end. A continuation whose pairing was just
      // reported is not reported twice.
      if (!pairing_reported) {
        RecordFault(volume.path, offset, shown, ReasonText(Reason::SetNoFirstPart));
        whole = false;
        if (!keep_going_) return false;
      }
      tail = salvage_ && IsRestorableName(entry.name);
      skip = !tail;
    } else if (!IsRestorableName(entry.name)) {
      Reason why = IsSafeName(entry.name) ? Reason::SetNameReserved : Reason::SetNameRefused;
      RecordFault(volume.path, offset, shown, ReasonText(why));
      whole = false;
      if (!keep_going_) return false;
      skip = true;
    }
    if (!joined && !skip) {
      std::memcpy(file_.name, entry.name, sizeof file_.name);
      file_.stored = entry.stored;
      file_.tail_only = tail;
      file_.first_volume = file_.last_volume = volume.number;
      file_.first_path = file_.last_path = volume.path;
      file_.offset = file_.last_offset = offset;
      file_.data_offset = file_.last_data_offset = data_offset;
      file_.first_part = file_.packed = entry.length;
      char shown[SHOWN_NAME_MAX_SIZE];
      ShownName(entry.name, shown, sizeof shown);
      SetRunFile(shown);
      if (!visitor_.BeginFile(file_)) {
        stopped_ = true;
        return false;
      }
    }

    bool refused = false;
    error = PassData(source, entry, skip, refused);
    if (error != EntryError::None || refused) {
      if (refused) {
        if (!skip) visitor_.DropFile(file_);
        stopped_ = true;
        return false;
      }
      RecordFault(volume.path, offset, shown, EntryErrorText(error));
      if (!skip) visitor_.DropFile(file_);
      whole = false;
      if (Resume(open, data_offset)) continue;
      return false;
    }
    search_from = data_offset;
    if (skip) continue;
    if (tail) {
      visitor_.DropFile(file_);
    } else if (entry.continues) {
      pending_ = true;
    } else if (!visitor_.EndFile(file_)) {
      stopped_ = true;
      return false;
    }
  }
}

EntryError Walk::PassData(VolumeSource& source, Entry& entry, bool skip, bool& refused) {
  while (entry.remaining > 0) {
    std::size_t got = 0;
    EntryError error = ReadEntryData(source, entry, read_piece_.data(), SET_READ_PIECE, &got);
    if (got > 0 && !skip && !visitor_.FileData(file_, read_piece_.data(), got)) {
      refused = true;
      return EntryError::None;
    }
    if (error != EntryError::None) return error;
  }
  return EntryError::None;
}

}  // namespace

int OpenSetVolume(const Platform& platform, const std::string& path, long long& length,
                  SetFault& fault) {
  // A file that cannot be opened, or a directory, is said as for an image.
  VolumeProbe probe = ProbeVolume(path.c_str());
  if (probe.stream_fd >= 0) {
    length = -1;
    return probe.stream_fd;
  }
  OpenedVolume opened;
  FloppyFailure failure = OpenVolumeOrImage(path.c_str(), opened);
  if (!failure && opened.length < 0) {
    failure = {Reason::FileUnreadable, path, ErrorText(platform.last_error()), {}};
    platform.close(opened.fd);
  }
  if (!failure) {
    length = opened.length;
    return opened.fd;
  }
  fault = {failure.name, -1, "", FloppyReasonText(failure)};
  // The volume itself cannot be read: said as for any volume of the set.
  if (failure.reason == Reason::FileUnreadable && failure.name == path) {
    fault.reason = FormatText(ReasonText(Reason::SetVolumeUnreadable),
                              HostToConsole(failure.arg1.c_str()).c_str());
  }
  return -1;
}

int WalkSet(const Platform& platform, const VolumeSet& set, SetVisitor& visitor, WalkMode mode) {
  Walk walk(platform, set, visitor, mode);
  return walk.Run();
}

std::string FaultPlace(const SetFault& fault) {
  return FormatText(ReasonText(Reason::SetPlace), std::to_string(fault.offset).c_str(),
                    fault.entry.c_str());
}
