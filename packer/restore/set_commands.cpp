// x, t and l over one walk of the set: a visitor that expands each file's
// data in-process (compressed ones with the codec's streaming decoder, whose
// state simply carries on over a split) and sends the bytes to a temporary
// file below the target (x), to nothing but a count and a digest (t), or to
// a count for the listing (l).
#include "restore/set_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "codec.h"
#include "format/ascii.h"
#include "format/names.h"
#include "messages.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "restore/archive_set.h"
#include "restore/json_writer.h"
#include "restore/name_patterns.h"
#include "restore/output_dir.h"
#include "restore/restore_target.h"
#include "restore/restored_check.h"
#include "restore/restored_facts.h"
#include "restore/set_reader.h"
#include "restore/whole_set.h"
#include "set/digest.h"
#include "set/mtree.h"
#include "set/run_guard.h"
#include "set/stop_undoes.h"

namespace {

enum class Mode { Extract, Test, List };

// One listed file.
// What the options ask of a whole-set run beyond its mode.
struct RunChoices {
  NamePatterns* patterns = nullptr;     // the files chosen; null for every file
  const MtreeListing* mtree = nullptr;  // BASE.mtree when it is there
  std::string mtree_path;               // as shown in messages
  RestoreOwner owner;                   // whom listed modes are restored for
};

struct Listed {
  std::string name;    // the restored host name (UTF-8)
  std::string stored;  // the name field's bytes (code page 437, upper case, no "!")
  bool kind_stored;    // a stored entry, not a compressed one
  std::uint32_t first_volume, last_volume;
  long long offset, packed;
  std::uint64_t restored;
  const FileFacts* facts;  // its line in BASE.mtree, or null
};

class SetRun : public SetVisitor {
 public:
  SetRun(Mode mode, const RestoreRun& settings, OutputDir* out, Manifest* manifest,
         ProgressLine& progress, RunChoices choices = {})
      : mode_(mode),
        settings_(settings),
        out_(out),
        manifest_(manifest),
        progress_(progress),
        choices_(std::move(choices)),
        decoder_([this](const unsigned char* data, std::size_t n) { return Take(data, n); }) {}

  bool BeginFile(const SetFile& file) override {
    key_ = RestoredName(file.name);
    name_ = settings_.lower ? AsciiLowerCase(key_) : key_;
    skipping_ = chosen_out_ = false;
    restored_ = 0;
    decoder_.Reset();
    (void)sha_.Finish();  // a file dropped half-way left its bytes in the digest
    if (choices_.patterns && !choices_.patterns->Chosen(file.name)) {
      skipping_ = chosen_out_ = true;
      passed_over_.push_back(key_);
      return true;
    }
    // The end of a compressed stream cannot be decoded without its start.
    if (file.tail_only && !file.stored) {
      skipping_ = true;
      return true;
    }
    if (Writes() && !Open(file)) return !stop_;
    return true;
  }

  bool FileData(const SetFile& file, const unsigned char* data, std::size_t n) override {
    if (skipping_) return true;
    held_bytes_ += n;
    if (held_bytes_ >= STOPS_HELD_BYTES_MAX) LetStopsIn();
    bool taken = file.stored ? Take(data, n) : decoder_.Feed(data, n);
    return taken || !Stop(Message::CannotWrite, write_error_);
  }

  bool EndFile(const SetFile& file) override {
    if (skipping_) {
      skipping_ = false;
      return true;
    }
    if (!file.stored && !decoder_.Finish()) {
      if (decoder_.write_failed()) return !Stop(Message::CannotWrite, write_error_);
      long long k = static_cast<long long>(decoder_.fault_offset());
      ReportFileProblem(file.PathOfByte(k), file.OffsetOfByte(k), file,
                        ReasonText(StreamReason(decoder_.fault())));
      if (Writes()) KeepOrDiscard();
      if (mode_ == Mode::List) AddListed(file);
      return true;
    }
    Sha256Digest digest = sha_.Finish();
    if (manifest_) {
      // A name stored twice is restored from its last entry: only that
      // one's digest is checked, once the whole set has been read.
      Checked checked{key_, digest, file.first_path, file.offset, Shown(file)};
      auto [it, added] = checked_index_.try_emplace(key_, checked_.size());
      if (added) {
        checked_.push_back(checked);
      } else {
        checked_[it->second] = checked;
      }
    }
    // A file the manifest or the listing contradicts never takes its name.
    RestoredCheck check = mode_ == Mode::List
                              ? RestoredCheck::Agrees
                              : CheckRestored(manifest_, choices_.mtree, key_, digest, restored_);
    if (choices_.mtree) CheckFacts(file, check);
    if (check != RestoredCheck::Agrees) {
      Contradicted(file, check);
      return true;
    }
    contradicted_.erase(key_);  // a name stored again: its last entry is the one restored
    if (Writes()) {
      OutputStatus status = out_->Commit(output_);
      if (status != OutputStatus::Done) return !Refused(status);
    }
    ++files_;
    packed_ += static_cast<std::uint64_t>(file.packed);
    total_restored_ += restored_;
    if (mode_ == Mode::List) {
      AddListed(file);
    } else if (!settings_.quiet) {
      progress_.Clear();
      PrintMessage(mode_ == Mode::Extract ? Message::SetRestored : Message::SetTested,
                   Shown(file).c_str());
    }
    progress_.Update(files_, total_restored_);
    return true;
  }

  void DropFile(const SetFile& file) override {
    LetStopsIn();
    if (!chosen_out_) NoteLost(Shown(file), last_reason_, true);
    // What the decoder holds of the stream read so far is handed on first.
    if (settings_.salvage && Writes() && !skipping_ && !file.stored) (void)decoder_.Finish();
    if (Writes() && !skipping_) KeepOrDiscard();
    skipping_ = chosen_out_ = false;
  }

  void Fault(const SetFault& fault) override {
    LetStopsIn();
    progress_.Clear();
    ReportFault(fault);
    last_reason_ = fault.reason;
    bool unnamed = fault.entry.empty() || fault.entry[0] == '#';
    NoteLost(unnamed ? HostToConsole(fault.volume.c_str()) +
                           (fault.entry.empty() ? "" : " " + fault.entry)
                     : fault.entry,
             fault.reason, fault.offset >= 0);
  }

  void Resumed(const std::string& volume, long long offset) override {
    progress_.Clear();
    ReportProblem(volume,
                  FormatText(ReasonText(Reason::SetResumed), std::to_string(offset).c_str()));
  }

  // Salvaging, at the end: each file or volume not restored and why.
  void PrintLost() const {
    for (const auto& [subject, reason] : lost_) {
      PrintMessage(Message::SetNotRestored, subject.c_str(), reason.c_str());
    }
  }
  std::size_t lost_files() const { return lost_files_; }
  // The files whose last entry the manifest or the listing contradicted:
  // seen, but not restored.
  std::size_t contradicted() const { return contradicted_.size(); }
  // The files no pattern chose (the manifest cannot vouch for them).
  const std::vector<std::string>& passed_over() const { return passed_over_; }

  void StartVolume(std::uint32_t number, const std::string&) override { progress_.Volume(number); }

  // A pipe or a device is read with the signals let in: a stop must end a
  // run that waits for its writer.
  void VolumeOpened(bool reads_may_wait) override {
    reads_may_wait_ = reads_may_wait;
    if (reads_may_wait) LetStopsIn();
  }

  // A stop signal that came while they were held takes effect here, with
  // every temporary of the run registered for removal.
  void LetStopsIn() {
    stops_held_.reset();
    held_files_ = 0;
    held_bytes_ = 0;
  }

  // Checks the last digest of every name against the manifest.
  void CheckManifest() {
    for (const Checked& c : checked_) {
      DigestCheck check = manifest_->Check(c.name, c.digest);
      if (check == DigestCheck::Match) continue;
      ++problems_;
      progress_.Clear();
      ReportFault({c.volume, c.offset, c.shown,
                   ReasonText(check == DigestCheck::Mismatch ? Reason::SetDigestMismatch
                                                             : Reason::SetNotInManifest)});
    }
  }

  int problems() const { return problems_ + (stop_ ? 1 : 0); }
  int kept() const { return kept_; }
  // Kept files were not read back, so the manifest cannot vouch for them.
  const std::vector<std::string>& kept_names() const { return kept_names_; }
  std::uint64_t files() const { return files_; }
  std::uint64_t packed() const { return packed_; }
  std::uint64_t restored() const { return total_restored_; }
  const std::vector<Listed>& listed() const { return listed_; }

 private:
  static Reason StreamReason(tosk::StreamFault fault) {
    switch (fault) {
      case tosk::StreamFault::CutReference:
        return Reason::SetStreamCutReference;
      case tosk::StreamFault::LoneFlagByte:
        return Reason::SetStreamLoneFlag;
      default:
        return Reason::SetStreamMissingLiteral;
    }
  }

  // The stop signals are held around a batch of small files rather than
  // around each temporary's making: each file's own hold is then free. They
  // are let in between files (every temporary made is then registered, and
  // goes with a stop) and while a file's data is written, so a stop waits
  // for at most this many files or bytes read from a volume file. Reading
  // a pipe or a device, which may wait, they are not held.
  static constexpr int STOPS_HELD_FILES_MAX = 64;
  static constexpr std::size_t STOPS_HELD_BYTES_MAX = 1 << 20;
  void HoldStops() {
    if (reads_may_wait_) return;
    if (stops_held_ && held_files_ >= STOPS_HELD_FILES_MAX) LetStopsIn();
    if (!stops_held_) stops_held_.emplace();
    ++held_files_;
  }

  // Whether files are written below the target (x without -O).
  bool Writes() const { return mode_ == Mode::Extract && !settings_.to_stdout; }

  // A file's name as shown in messages, in lower case with --lower.
  std::string Shown(const SetFile& file) const {
    std::string shown = ShownRestoredPath(file.name);
    return settings_.lower ? AsciiLowerCase(shown) : shown;
  }

  // Salvaging, what was read of a file that is not whole is kept as
  // NAME.partial, never under its own name; otherwise it goes.
  void KeepOrDiscard() {
    if (!settings_.salvage || restored_ == 0) {
      out_->Discard(output_);
      return;
    }
    OutputStatus status = out_->CommitBeside(output_, PARTIAL_SUFFIX);
    if (status != OutputStatus::Done) {
      name_ += PARTIAL_SUFFIX;
      Refused(status);
      return;
    }
    progress_.Clear();
    PrintMessage(Message::SetPartialKept, HostText{output_.path().c_str()});
  }

  // One line of the list printed at the end of a salvaging run.
  // A volume as a whole is no file counted; an entry is, named or not.
  void NoteLost(const std::string& subject, const std::string& reason, bool file) {
    if (!settings_.salvage) return;
    if (!lost_.empty() && lost_.back().first == subject) return;
    lost_.emplace_back(subject, reason);
    if (file) ++lost_files_;
  }

  // Why a check failed, as a problem line says it.
  std::string ContradictionText(RestoredCheck check) const {
    switch (check) {
      case RestoredCheck::DigestDiffers:
        return ReasonText(Reason::SetDigestMismatch);
      case RestoredCheck::SizeDiffers:
        return FormatText(ReasonText(Reason::SetSizeDiffers), choices_.mtree_path.c_str());
      case RestoredCheck::MtreeDiffers:
        return FormatText(ReasonText(Reason::SetMtreeDiffers), choices_.mtree_path.c_str());
      case RestoredCheck::Agrees:
        break;
    }
    return {};
  }

  // A file the manifest or the listing contradicts: nothing under its
  // name; salvaging, its bytes are kept as NAME.partial and it is counted
  // as not restored. The manifest's verdict is reported once the whole set
  // is read (CheckManifest), the listing's at once (CheckFacts).
  void Contradicted(const SetFile& file, RestoredCheck check) {
    contradicted_.insert(key_);
    NoteLost(Shown(file), ContradictionText(check), true);
    if (Writes()) KeepOrDiscard();
  }

  // The file against BASE.mtree: its size (and its digest where there is
  // no BASE.sha256 to check it), as check found them; restoring a file
  // that agrees, its time and permission bits.
  void CheckFacts(const SetFile& file, RestoredCheck check) {
    const FileFacts* facts = choices_.mtree->Find(key_);
    if (!facts) return;
    if (check == RestoredCheck::SizeDiffers || check == RestoredCheck::MtreeDiffers) {
      ++problems_;
      ReportFault({file.first_path, file.offset, Shown(file), ContradictionText(check)});
    }
    if (!Writes() || skipping_ || check != RestoredCheck::Agrees) return;
    FactsApplied applied = ApplyListedFacts(settings_.platform, output_.fd(), *facts,
                                            choices_.owner, choices_.mtree_path);
    if (applied.failed) ++problems_;
    if (!applied.problem.empty()) {
      progress_.Clear();
      ReportProblem(name_, applied.problem);
    }
  }

  // Makes the file's temporary below the target; false when the file is
  // passed over (refused, or kept with -k) or the run must stop.
  bool Open(const SetFile& file) {
    HoldStops();
    OutputStatus status = out_->CreateTemporary(name_, output_);
    if (status != OutputStatus::Done) {
      skipping_ = true;
      Refused(status);
      return false;
    }
    if (settings_.keep_existing && output_.replaces()) {
      out_->Discard(output_);
      skipping_ = true;
      ++kept_;
      kept_names_.push_back(name_);
      progress_.Clear();
      PrintMessage(Message::SetKept, Shown(file).c_str());
      return false;
    }
    out_->RemoveLeftovers(output_);
    return true;
  }

  // Expanded bytes: counted, hashed, and written when restoring.
  bool Take(const unsigned char* data, std::size_t n) {
    restored_ += n;
    if (mode_ == Mode::List) return true;
    sha_.Update(data, n);
    if (mode_ == Mode::Test) return true;
    if (settings_.to_stdout ? settings_.platform.write_output(data, n)
                            : settings_.platform.write(output_.fd(), data, n))
      return true;
    write_error_ = settings_.platform.last_error();
    return false;
  }

  // A problem with one file; the walk goes on.
  void ReportFileProblem(const std::string& volume, long long offset, const SetFile& file,
                         const std::string& reason) {
    ++problems_;
    Fault({volume, offset, Shown(file), reason});
  }

  // A path the target refuses: reported; true when the run must stop (a
  // failing system call rather than one refused name).
  bool Refused(OutputStatus status) {
    if (status == OutputStatus::Done) return false;
    if (status == OutputStatus::Failed) return Stop(Message::CannotWrite, out_->error());
    ++problems_;
    progress_.Clear();
    ReportProblem(name_, RefusedOutputWords(status, *out_, RestoreVoice::Set).reason);
    return false;
  }

  // A failure that ends the run: the file being made is dropped.
  bool Stop(Message, const Error& error) {
    stop_ = true;
    progress_.Clear();
    ReportProblem(name_, ErrorText(error));
    return true;
  }

  void AddListed(const SetFile& file) {
    const FileFacts* facts = choices_.mtree ? choices_.mtree->Find(key_) : nullptr;
    listed_.push_back({name_, file.name, file.stored, file.first_volume, file.last_volume,
                       file.offset, file.packed, restored_, facts});
  }

  static constexpr const char* PARTIAL_SUFFIX = ".partial";

  Mode mode_;
  const RestoreRun& settings_;
  OutputDir* out_;
  Manifest* manifest_;
  ProgressLine& progress_;
  RunChoices choices_;
  std::string key_;          // the current file's name as BASE.sha256 lists it
  bool chosen_out_ = false;  // no pattern chose the current file
  std::string last_reason_;  // of the last problem reported
  std::vector<std::pair<std::string, std::string>> lost_;  // salvaging: what and why
  std::size_t lost_files_ = 0;
  std::vector<std::string> passed_over_;
  std::unordered_set<std::string> contradicted_;  // by key_
  tosk::Decoder decoder_;
  Sha256 sha_;
  OutputFile output_;
  std::string name_;  // the current file's restored name
  bool skipping_ = false;
  bool stop_ = false;
  Error write_error_;
  int problems_ = 0;
  int kept_ = 0;
  std::uint64_t restored_ = 0;
  std::uint64_t files_ = 0, packed_ = 0, total_restored_ = 0;
  std::vector<Listed> listed_;
  std::vector<std::string> kept_names_;
  struct Checked {
    std::string name;
    Sha256Digest digest;
    std::string volume;
    long long offset;
    std::string shown;
  };
  std::vector<Checked> checked_;
  std::unordered_map<std::string, std::size_t> checked_index_;
  std::optional<StopSignalsHeld> stops_held_;  // see HoldStops
  int held_files_ = 0;
  bool reads_may_wait_ = false;  // the volume read is a pipe or a device
  std::size_t held_bytes_ = 0;
};

void PrintSummary(const SetRun& run) {
  PrintMessage(Message::SetFilesLine, std::to_string(run.files()).c_str());
  PrintMessage(Message::SetBytesLine, std::to_string(run.packed()).c_str(),
               std::to_string(run.restored()).c_str());
}

// The volumes of the set are never written over, wherever the target is.
void ProtectVolumes(const VolumeSet& set, OutputDir& out, const Platform& platform) {
  ReserveSetNames(out, set.BasePath());
  std::vector<std::string> paths;
  for (const SetVolume& volume : set.volumes()) paths.push_back(volume.path);
  paths.push_back(ResolveExistingName(ManifestPathFor(set.BasePath()).c_str()));
  paths.push_back(ResolveExistingName(MtreePathFor(set.BasePath()).c_str()));
  for (const std::string& path : paths) {
    // Looked at, not opened: opening a pipe would take its writer away.
    FileInfo st;
    if (!platform.stat_at(WORKING_DIRECTORY, path.c_str(), &st, Links::Followed))
      continue;  // reported when the walk comes to it
    out.Protect(st.device, st.inode);
  }
}

// Bytes as lower-case hex digits, two per byte.
std::string HexOf(const std::string& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    hex += DIGITS[byte >> 4];
    hex += DIGITS[byte & 15];
  }
  return hex;
}

const char* KindText(bool stored) {
  return stored ? "stored" : "compressed";
}

// Permission bits as four octal digits: "0640".
std::string ModeText(unsigned mode) {
  char text[8];
  (void)std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// A listed time as ls shows it, in local time: "2001-02-03 04:05:06".
std::string TimeText(long long seconds) {
  std::tm parts{};
  auto at = static_cast<std::time_t>(seconds);
  char text[32];
  if (!localtime_r(&at, &parts) ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

// The mode and time columns of a file's line: its facts from BASE.mtree,
// "-" for what the listing does not hold.
std::string FactsColumns(const FileFacts* facts) {
  std::string mode = facts && facts->has_mode ? ModeText(facts->mode) : "-";
  std::string time = facts && facts->has_time ? TimeText(facts->seconds) : "-";
  char line[80];
  (void)std::snprintf(line, sizeof line, "%-4s %-19s  ", mode.c_str(), time.c_str());
  return line;
}

void PrintListing(const VolumeSet& set, const SetRun& run, bool json, bool facts,
                  const Platform& platform) {
  if (json) {
    JsonArrayWriter writer;
    for (const Listed& file : run.listed()) {
      writer.BeginObject();
      writer.String("name", file.name);
      writer.String("stored_hex", HexOf(file.stored));
      writer.String("kind", KindText(file.kind_stored));
      std::int64_t volumes[2] = {file.first_volume, file.last_volume};
      writer.NumberList("volumes", std::span<const std::int64_t>(
                                       volumes, file.first_volume == file.last_volume ? 1 : 2));
      writer.String("volume", set.PathOf(file.first_volume));
      writer.Number("offset", file.offset);
      writer.Number("packed", file.packed);
      writer.Number("restored", static_cast<std::int64_t>(file.restored));
      if (file.facts && file.facts->has_mode) writer.String("mode", ModeText(file.facts->mode));
      if (file.facts && file.facts->has_time) {
        writer.Number("mtime", file.facts->seconds);
        writer.Number("mtime_nsec", file.facts->nanoseconds);
      }
      writer.EndObject();
      // UTF-8 whatever the locale: written as it is, never converted.
      std::string text = writer.Take();
      platform.print_bytes(text.data(), text.size());
    }
    writer.Finish();
    std::string text = writer.Take();
    platform.print_bytes(text.data(), text.size());
    return;
  }
  // The volumes column as wide as its widest cell ("10-11", "100"), so the
  // columns after it stay aligned.
  auto volumes_of = [](const Listed& file) {
    std::string volumes = std::to_string(file.first_volume);
    if (file.last_volume != file.first_volume) {
      volumes += '-';
      volumes += std::to_string(file.last_volume);
    }
    return volumes;
  };
  int width = 5;
  for (const Listed& file : run.listed()) {
    width = std::max(width, static_cast<int>(volumes_of(file).size()));
  }
  for (const Listed& file : run.listed()) {
    char line[200];
    (void)std::snprintf(line, sizeof line, "%-*s %10lld %-10s %10lld %10llu  ", width,
                        volumes_of(file).c_str(), file.offset, KindText(file.kind_stored),
                        file.packed, static_cast<unsigned long long>(file.restored));
    std::string text(line);
    if (facts) text += FactsColumns(file.facts);
    text += ShownRestoredPath(file.stored);
    text += '\n';
    platform.print(text.data(), text.size());
  }
}

// What is shared by x, t and l: the set, the patterns among the names
// given, and BASE.mtree beside the first volume.
struct SetChoices {
  ArchiveSet archive;  // a set given as one archive: its members, until the run ends
  VolumeSet set;
  std::optional<NamePatterns> patterns;
  std::optional<MtreeListing> mtree;
  bool mtree_read = true;  // false when one is there but cannot be read (reported)

  bool Find(const RestoreRun& settings) {
    std::vector<std::string> volumes, typed_patterns;
    SplitVolumesAndPatterns(settings.volumes, volumes, typed_patterns);
    if (!typed_patterns.empty()) patterns.emplace(typed_patterns);
    if (!archive.Open(volumes)) return false;
    return FindSetOrReport(volumes, set, settings.salvage);
  }

  void LoadMtree() { mtree_read = LoadMtreeBeside(set.BasePath(), mtree); }

  RunChoices Choices(const Platform& platform) {
    RunChoices choices;
    if (patterns) choices.patterns = &*patterns;
    if (mtree) {
      choices.mtree = &*mtree;
      choices.mtree_path = HostToConsole(MtreePathFor(set.BasePath()).c_str());
    }
    choices.owner = CurrentRestoreOwner(platform);
    return choices;
  }

  // Each pattern that chose nothing, named; how many.
  int ReportUnusedPatterns() const {
    if (!patterns) return 0;
    std::vector<std::string> unused = patterns->Unused();
    for (const std::string& pattern : unused) {
      ReportProblem(pattern, ReasonText(Reason::PatternUnused));
    }
    return static_cast<int>(unused.size());
  }
};

// x's one summary line, on standard error as c's is: the files restored,
// the volumes, the bytes, and the listing the contents were checked
// against (BASE.sha256, else the digests of BASE.mtree), or that there was
// none.
void PrintExtractSummary(const VolumeSet& set, const SetRun& run, bool manifest,
                         const SetChoices& found, const Platform& platform) {
  std::string files = std::to_string(run.files());
  std::string volumes = std::to_string(set.volumes().size());
  std::string bytes = std::to_string(run.restored());
  std::string line;
  if (manifest || found.mtree) {
    std::string listing = manifest ? ManifestPathFor(set.BasePath()) : MtreePathFor(set.BasePath());
    line = FormatText(MessageText(Message::ExtractSummaryChecked), files.c_str(), volumes.c_str(),
                      bytes.c_str(), HostToConsole(listing.c_str()).c_str());
  } else {
    line = FormatText(MessageText(Message::ExtractSummary), files.c_str(), volumes.c_str(),
                      bytes.c_str());
  }
  platform.print_error(line.data(), line.size());
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

int ExtractSet(const RestoreRun& settings) {
  // With -O standard output carries the files' bytes, so every message goes
  // to standard error.
  if (settings.to_stdout) MessagesToStandardError(true);
  SetChoices found;
  if (!found.Find(settings)) return EXIT_FAILED;
  const VolumeSet& set = found.set;
  const char* target = settings.directory.empty() ? "." : settings.directory.c_str();
  OutputDir out(settings.platform);
  std::optional<RunLockRelease> release_lock;  // given up before the output directory closes
  // A stop signal takes the lock files and the file being written away;
  // given up before the locks.
  std::optional<StopUndoes> stop_undoes;
  if (!settings.to_stdout) {
    // Set up before the lock is taken, so that a stop at any moment leaves
    // no lock file behind.
    stop_undoes.emplace();
    if (std::optional<TargetRefusal> refused =
            OpenRestoreTarget(target, true, RestoreVoice::Set, out)) {
      ReportProblem(refused->name, refused->reason);
      return EXIT_FAILED;
    }
    release_lock.emplace();
    ProtectVolumes(set, out, settings.platform);
  }
  std::optional<Manifest> manifest;
  bool manifest_read = LoadSetManifest(set, manifest);
  found.LoadMtree();

  ProgressLine progress(!settings.quiet && !settings.to_stdout, set.volumes().size());
  SetRun run(Mode::Extract, settings, settings.to_stdout ? nullptr : &out,
             manifest ? &*manifest : nullptr, progress, found.Choices(settings.platform));
  int faults = WalkSet(settings.platform, set, run, {false, settings.salvage});
  run.LetStopsIn();
  progress.Clear();
  if (manifest) run.CheckManifest();
  // Salvaging, the files a damaged part hid are named from the manifest.
  int unseen = (faults == 0 || settings.salvage) && manifest
                   ? ReportUnseen(set, *manifest, Joined(run.kept_names(), run.passed_over()))
                   : 0;
  int unused = found.ReportUnusedPatterns();
  if (settings.salvage && faults + run.problems() + unseen > 0) {
    run.PrintLost();
    // With a manifest, every listed file not restored whole is among the
    // unseen; without, each entry reported stands for one file. A file the
    // manifest contradicts was seen, and is not restored either.
    std::size_t lost =
        manifest ? static_cast<std::size_t>(unseen) + run.contradicted() : run.lost_files();
    PrintMessage(Message::SetSalvageSummary, std::to_string(run.files()).c_str(),
                 std::to_string(lost).c_str());
  }
  if (!settings.quiet)
    PrintExtractSummary(set, run, manifest.has_value(), found, settings.platform);
  if (faults == 0 && run.problems() == 0 && unseen == 0 && unused == 0 && run.kept() == 0 &&
      manifest_read && found.mtree_read) {
    return EXIT_DONE;
  }
  return EXIT_FAILED;
}

int TestSet(const RestoreRun& settings) {
  SetChoices found;
  if (!found.Find(settings)) return EXIT_FAILED;
  const VolumeSet& set = found.set;
  std::optional<Manifest> manifest;
  bool manifest_read = LoadSetManifest(set, manifest);
  found.LoadMtree();
  ProgressLine progress(!settings.quiet, set.volumes().size());
  SetRun run(Mode::Test, settings, nullptr, manifest ? &*manifest : nullptr, progress,
             found.Choices(settings.platform));
  int faults = WalkSet(settings.platform, set, run, {true, settings.salvage});
  progress.Clear();
  if (manifest) run.CheckManifest();
  int unseen = (faults == 0 || settings.salvage) && manifest
                   ? ReportUnseen(set, *manifest, run.passed_over())
                   : 0;
  int unused = found.ReportUnusedPatterns();
  int problems = faults + run.problems() + unseen + unused + (manifest_read ? 0 : 1) +
                 (found.mtree_read ? 0 : 1);
  if (settings.salvage && faults + run.problems() > 0) run.PrintLost();
  if (!settings.quiet || problems > 0) PrintSummary(run);
  if (problems > 0) {
    PrintMessage(Message::SetDamaged, std::to_string(problems).c_str());
    return EXIT_FAILED;
  }
  // Say what was checked: without a manifest only the structure and the
  // streams are known whole, not that the bytes are the ones packed.
  // Files chosen by pattern: how many were checked, not the whole set.
  if (!settings.quiet && found.patterns) {
    PrintMessage(manifest ? Message::SetChosenWholeManifest : Message::SetChosenWhole,
                 std::to_string(run.files()).c_str());
  } else if (!settings.quiet) {
    PrintMessage(manifest ? Message::SetWholeManifest : Message::SetWhole);
  }
  return EXIT_DONE;
}

int ListSet(const RestoreRun& settings) {
  SetChoices found;
  if (!found.Find(settings)) return EXIT_FAILED;
  found.LoadMtree();
  ProgressLine progress(false, 0);
  SetRun run(Mode::List, settings, nullptr, nullptr, progress, found.Choices(settings.platform));
  int faults = WalkSet(settings.platform, found.set, run, {true, settings.salvage});
  PrintListing(found.set, run, settings.json, found.mtree.has_value(), settings.platform);
  int unused = found.ReportUnusedPatterns();
  return faults + run.problems() + unused > 0 || !found.mtree_read ? EXIT_FAILED : EXIT_DONE;
}
