// The library's one door into the programs' own code: finding a set, the
// walk over its volumes, the manifest and the listing, and the output
// directory that x writes through. Everything here runs with this thread's
// texts in the handle's language and its problem lines collected into the
// handle, so that nothing is printed.
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "codec.h"
#include "format/ascii.h"
#include "format/code_page.h"
#include "format/names.h"
#include "format/volume_name.h"
#include "messages.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "restore/archive_set.h"
#include "restore/output_dir.h"
#include "restore/restore_target.h"
#include "restore/restored_check.h"
#include "restore/restored_facts.h"
#include "restore/set_reader.h"
#include "restore/whole_set.h"
#include "set/digest.h"
#include "set/manifest.h"
#include "set/mtree.h"
#include "set/run_guard.h"
#include "set/run_lock.h"
#include "set/volume_set.h"
#include "set_state.h"

namespace kelvor_lib {

struct Internals {
  // The handle's own system table.
  Platform platform = PosixPlatform();
  ArchiveSet archive;  // a set given as one archive: its members, while the handle lives
  VolumeSet set;
};

void InternalsDeleter::operator()(Internals* internals) const {
  delete internals;
}

namespace {

std::string Utf8(const std::string& cp437) {
  return Cp437ToUtf8(cp437.data(), cp437.size());
}

// For the length of a call: this thread's texts in the handle's language,
// names shown in UTF-8 without asking the console, and every problem line
// into the handle instead of standard error.
class CallScope : public ProblemSink {
 public:
  explicit CallScope(SetState& set, const Platform& platform) : set_(set) {
    console_.platform = &platform;
    console_.english = set.language != 1;
    console_.run_file = &run_file_;
    SetThreadConsole(&console_, 1);
    SetThreadProblemSink(this);
    set_.problems.clear();
    set_.error.clear();
  }
  ~CallScope() override {
    SetThreadProblemSink(nullptr);
    SetThreadConsole(nullptr, -1);
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // A name is a host path (UTF-8); a reason is text of the message tables.
  void Problem(const std::string& name, const std::string& reason) override {
    set_.problems.push_back(name + ": " + Utf8(reason));
  }
  // The call fails: its detail is the last problem said, or this one.
  Status Fail(Status status, const std::string& name = {}, const std::string& reason = {}) {
    if (!name.empty()) Problem(name, reason);
    if (!set_.problems.empty()) set_.error = set_.problems.back();
    return status;
  }

 private:
  SetState& set_;
  Console console_;
  RunFile run_file_;
};

// Whom files are restored for, without setting the creation mask to read
// it (a process's other threads may be creating files): the "Umask:" line
// of /proc/self/status, or 022 where there is none.
RestoreOwner LibraryRestoreOwner(const Platform& platform) {
  RestoreOwner owner;
  owner.superuser = platform.superuser();
  int fd = platform.open_at(WORKING_DIRECTORY, "/proc/self/status", OpenHow::Read);
  if (fd < 0) return owner;
  std::string text;
  char piece[4096];
  for (;;) {
    ssize_t got = platform.read(fd, piece, sizeof piece);
    if (got <= 0) break;
    text.append(piece, static_cast<std::size_t>(got));
  }
  platform.close(fd);
  std::size_t at = text.find("\nUmask:");
  if (at != std::string::npos) {
    owner.mask = static_cast<unsigned>(std::strtoul(text.c_str() + at + 7, nullptr, 8)) & 0777;
  }
  return owner;
}

Reason StreamReason(tosk::StreamFault fault) {
  switch (fault) {
    case tosk::StreamFault::CutReference:
      return Reason::SetStreamCutReference;
    case tosk::StreamFault::LoneFlagByte:
      return Reason::SetStreamLoneFlag;
    default:
      return Reason::SetStreamMissingLiteral;
  }
}

// The set's manifest and listing as x loads them, fresh for each run (a
// manifest counts the names it has seen).
struct Listings {
  std::optional<Manifest> manifest;
  std::optional<MtreeListing> mtree;
  bool read = true;  // false when one is there but cannot be read (a problem said)
  std::string mtree_shown;

  explicit Listings(const VolumeSet& set) {
    read = LoadSetManifest(set, manifest);
    read = LoadMtreeBeside(set.BasePath(), mtree) && read;
    mtree_shown = HostToConsole(MtreePathFor(set.BasePath()).c_str());
  }
  const Manifest* manifest_or_null() const { return manifest ? &*manifest : nullptr; }
  const MtreeListing* mtree_or_null() const { return mtree ? &*mtree : nullptr; }
};

enum class Mode { List, Test, Extract };

struct ExtractChoices {
  OutputDir* out = nullptr;
  bool keep_existing = false;
  bool lower = false;
  bool salvage = false;
  RestoreOwner owner;
};

// One walk of the set: each file expanded in-process and counted (List),
// checked (Test) or written below the target under a temporary name and
// put in place once whole and agreeing with the listings (Extract).
class Run : public SetVisitor {
 public:
  Run(const Platform& platform, Mode mode, SetState& state, Listings& listings,
      ExtractChoices choices = {})
      : platform_(platform),
        mode_(mode),
        state_(state),
        listings_(listings),
        choices_(choices),
        decoder_([this](const unsigned char* data, std::size_t n) { return Take(data, n); }) {}

  bool BeginFile(const SetFile& file) override {
    key_ = RestoredName(file.name);
    name_ = choices_.lower ? AsciiLowerCase(key_) : key_;
    skipping_ = false;
    restored_ = 0;
    decoder_.Reset();
    (void)sha_.Finish();
    // The end of a compressed stream cannot be expanded without its start.
    if (file.tail_only && !file.stored) {
      skipping_ = true;
      return true;
    }
    if (mode_ == Mode::Extract && !Open()) return !stopped_;
    return true;
  }

  bool FileData(const SetFile& file, const unsigned char* data, std::size_t n) override {
    if (skipping_) return true;
    bool taken = file.stored ? Take(data, n) : decoder_.Feed(data, n);
    return taken || !Stop();
  }

  bool EndFile(const SetFile& file) override {
    if (skipping_) {
      skipping_ = false;
      return true;
    }
    if (!file.stored && !decoder_.Finish()) {
      if (decoder_.write_failed()) return !Stop();
      long long k = static_cast<long long>(decoder_.fault_offset());
      ++damage_;
      ReportFault({file.PathOfByte(k), file.OffsetOfByte(k), Shown(file),
                   ReasonText(StreamReason(decoder_.fault()))});
      if (mode_ == Mode::Extract) KeepOrDiscard();
      if (mode_ == Mode::List) Add(file, false);
      return true;
    }
    Sha256Digest digest = sha_.Finish();
    if (mode_ == Mode::List) {
      Add(file, true);
      return true;
    }
    auto [it, added] = last_digests_.try_emplace(key_, Checked{});
    it->second = {digest, file.first_path, file.offset, Shown(file)};
    // A file the manifest or the listing contradicts never takes its name.
    RestoredCheck check = CheckRestored(listings_.manifest_or_null(), listings_.mtree_or_null(),
                                        key_, digest, restored_);
    if (check == RestoredCheck::SizeDiffers || check == RestoredCheck::MtreeDiffers) {
      ++content_;
      ReportFault(
          {file.first_path, file.offset, Shown(file),
           FormatText(ReasonText(check == RestoredCheck::SizeDiffers ? Reason::SetSizeDiffers
                                                                     : Reason::SetMtreeDiffers),
                      listings_.mtree_shown.c_str())});
    }
    if (check != RestoredCheck::Agrees) {
      if (mode_ == Mode::Extract) KeepOrDiscard();
      return true;
    }
    if (mode_ == Mode::Extract) {
      const FileFacts* facts = listings_.mtree ? listings_.mtree->Find(key_) : nullptr;
      if (facts) {
        FactsApplied applied = ApplyListedFacts(platform_, output_.fd(), *facts, choices_.owner,
                                                listings_.mtree_shown);
        if (applied.failed) ++write_failures_;
        if (!applied.problem.empty()) ReportProblem(name_, applied.problem);
      }
      OutputStatus status = choices_.out->Commit(output_);
      if (status != OutputStatus::Done) return !Refused(status);
    }
    ++state_.files_done;
    return true;
  }

  void DropFile(const SetFile& file) override {
    if (mode_ != Mode::Extract || skipping_) {
      skipping_ = false;
      return;
    }
    // What the decoder holds of the stream read so far is handed on first.
    if (choices_.salvage && !file.stored) (void)decoder_.Finish();
    KeepOrDiscard();
  }

  void Fault(const SetFault& fault) override { ReportFault(fault); }

  void Resumed(const std::string& volume, long long offset) override {
    ReportProblem(volume,
                  FormatText(ReasonText(Reason::SetResumed), std::to_string(offset).c_str()));
  }

  // After the walk: the last digest of every name against the manifest.
  void CheckManifest() {
    if (!listings_.manifest) return;
    for (const auto& [name, c] : last_digests_) {
      DigestCheck check = listings_.manifest->Check(name, c.digest);
      if (check == DigestCheck::Match) continue;
      ++content_;
      ReportFault({c.volume, c.offset, c.shown,
                   ReasonText(check == DigestCheck::Mismatch ? Reason::SetDigestMismatch
                                                             : Reason::SetNotInManifest)});
    }
  }

  bool stopped() const { return stopped_; }
  Status stop_status() const { return stop_status_; }
  int content() const { return content_; }
  int damage() const { return damage_; }
  int refused() const { return refused_; }
  int write_failures() const { return write_failures_; }
  const std::vector<std::string>& kept() const { return kept_; }

 private:
  struct Checked {
    Sha256Digest digest{};
    std::string volume;
    long long offset = 0;
    std::string shown;
  };

  std::string Shown(const SetFile& file) const {
    std::string shown = ShownRestoredPath(file.name);
    return choices_.lower ? AsciiLowerCase(shown) : shown;
  }

  void Add(const SetFile& file, bool whole) {
    Entry entry;
    entry.stored = file.name;
    entry.stored_utf8 = Utf8(entry.stored);
    entry.name = key_;
    entry.size = restored_;
    entry.packed = static_cast<std::uint64_t>(file.packed);
    entry.compressed = !file.stored;
    entry.whole = whole;
    entry.first_volume = file.first_volume;
    entry.last_volume = file.last_volume;
    entry.first_path = file.first_path;
    entry.last_path = file.last_path;
    entry.data_offset = file.data_offset;
    entry.first_part = file.first_part;
    entry.last_data_offset = file.last_data_offset;
    const FileFacts* facts = listings_.mtree ? listings_.mtree->Find(key_) : nullptr;
    if (facts) {
      entry.has_time = facts->has_time;
      entry.mtime = facts->seconds;
      entry.mtime_nanoseconds = facts->nanoseconds;
      entry.has_mode = facts->has_mode;
      entry.mode = facts->mode;
    }
    auto [it, added] = by_name_.try_emplace(key_, state_.entries.size());
    if (!added) {
      state_.entries[it->second].last_of_name = false;
      it->second = state_.entries.size();
    }
    state_.entries.push_back(std::move(entry));
  }

  // Makes the file's temporary below the target; false when the file is
  // passed over (refused, or kept) or the run must stop.
  bool Open() {
    OutputStatus status = choices_.out->CreateTemporary(name_, output_);
    if (status != OutputStatus::Done) {
      skipping_ = true;
      Refused(status);
      return false;
    }
    if (choices_.keep_existing && output_.replaces()) {
      choices_.out->Discard(output_);
      skipping_ = true;
      kept_.push_back(key_);  // not read back: the manifest cannot vouch for it
      return false;
    }
    choices_.out->RemoveLeftovers(output_);
    return true;
  }

  bool Take(const unsigned char* data, std::size_t n) {
    restored_ += n;
    if (mode_ == Mode::List) return true;
    sha_.Update(data, n);
    if (mode_ == Mode::Test) return true;
    if (platform_.write(output_.fd(), data, n)) return true;
    write_error_ = errno;
    return false;
  }

  // Salvaging, what was read of a file that is not whole is kept as
  // NAME.partial, never under its own name; otherwise it goes.
  void KeepOrDiscard() {
    if (!choices_.salvage || restored_ == 0) {
      choices_.out->Discard(output_);
      return;
    }
    OutputStatus status = choices_.out->CommitBeside(output_, ".partial");
    if (status != OutputStatus::Done) Refused(status);
  }

  // A path the target refuses: said; true when the run must stop (a
  // failing system call rather than one refused name).
  bool Refused(OutputStatus status) {
    if (status == OutputStatus::Done) return false;
    if (status == OutputStatus::Failed) {
      write_error_ = choices_.out->error();
      return Stop();
    }
    ++refused_;
    ReportProblem(name_, RefusedOutputWords(status, *choices_.out, RestoreVoice::Set).reason);
    return false;
  }

  // A write failed: the run ends, the file being made is dropped.
  bool Stop() {
    stopped_ = true;
    stop_status_ = E_WRITE;
    ReportProblem(name_, std::strerror(write_error_));
    return true;
  }

  const Platform& platform_;
  Mode mode_;
  SetState& state_;
  Listings& listings_;
  ExtractChoices choices_;
  tosk::Decoder decoder_;
  Sha256 sha_;
  OutputFile output_;
  std::string key_, name_;
  bool skipping_ = false;
  bool stopped_ = false;
  Status stop_status_ = OK;
  int write_error_ = 0;
  int content_ = 0, damage_ = 0, refused_ = 0, write_failures_ = 0;
  std::uint64_t restored_ = 0;
  std::unordered_map<std::string, Checked> last_digests_;
  std::unordered_map<std::string, std::size_t> by_name_;
  std::vector<std::string> kept_;
};

Status StatusOfFind(SetProblem problem) {
  switch (problem) {
    case SetProblem::FirstMissing:
      return E_NOT_FOUND;
    case SetProblem::CannotList:
      return E_READ;
    default:
      return E_NOT_A_SET;
  }
}

// The volumes of the set, its manifest and its listing are never written
// over, wherever the target is.
void ProtectSetFiles(const Platform& platform, const VolumeSet& set, OutputDir& out) {
  ReserveSetNames(out, set.BasePath());
  std::vector<std::string> paths;
  for (const SetVolume& volume : set.volumes()) paths.push_back(volume.path);
  paths.push_back(ResolveExistingName(ManifestPathFor(set.BasePath()).c_str()));
  paths.push_back(ResolveExistingName(MtreePathFor(set.BasePath()).c_str()));
  for (const std::string& path : paths) {
    FileInfo st;
    if (!platform.stat_at(WORKING_DIRECTORY, path.c_str(), &st, Links::Followed)) continue;
    out.Protect(st.device, st.inode);
  }
}

// Reads count bytes of a volume from offset into the decoder or the sink.
Status ReadPart(const Platform& platform, CallScope& scope, const std::string& path,
                long long offset, long long count,
                const std::function<bool(const unsigned char*, std::size_t)>& take) {
  long long length = 0;
  SetFault fault;
  int fd = OpenSetVolume(platform, path, length, fault);
  if (fd < 0) return scope.Fail(E_READ, fault.volume, fault.reason);
  Status status = OK;
  if (length < 0 || !platform.seek(fd, offset)) {
    status = scope.Fail(E_READ, path, std::strerror(length < 0 ? ESPIPE : errno));
  }
  std::vector<unsigned char> piece(64 * 1024);
  while (status == OK && count > 0) {
    std::size_t want =
        static_cast<std::size_t>(std::min<long long>(count, static_cast<long long>(piece.size())));
    ssize_t got = platform.read(fd, piece.data(), want);
    if (got < 0) {
      status = scope.Fail(E_READ, path, std::strerror(errno));
    } else if (got == 0) {
      status = scope.Fail(E_DAMAGED, path, EntryErrorText(EntryError::CutData));
    } else {
      count -= got;
      if (!take(piece.data(), static_cast<std::size_t>(got))) status = E_STOPPED;
    }
  }
  platform.close(fd);
  return status;
}

}  // namespace

Status OpenSet(const std::vector<std::string>& paths, bool salvage, SetState& state) {
  state.salvage = salvage;
  state.internals.reset(new Internals);
  Internals& in = *state.internals;
  CallScope scope(state, in.platform);
  std::vector<std::string> arguments = paths;
  if (!in.archive.Open(arguments)) return scope.Fail(E_NOT_A_SET);
  SetError error;
  if (!FindVolumeSet(in.platform, arguments, in.set, error, IMAGE_SUFFIXES, salvage)) {
    (void)FindSetOrReport(arguments, in.set, salvage);  // says why
    return scope.Fail(StatusOfFind(error.problem));
  }
  for (const SetVolume& volume : in.set.volumes()) state.volume_paths.push_back(volume.path);
  Listings listings(in.set);
  Run run(in.platform, Mode::List, state, listings);
  (void)WalkSet(in.platform, in.set, run, {true, salvage});
  return OK;
}

Status ReadEntry(SetState& state, std::size_t index, const Sink& sink) {
  CallScope scope(state, state.internals->platform);
  const Entry& entry = state.entries[index];
  Sha256 sha;
  std::uint64_t size = 0;
  bool refused = false;
  auto hand_on = [&](const unsigned char* data, std::size_t n) {
    sha.Update(data, n);
    size += n;
    if (!sink(data, n)) refused = true;
    return !refused;
  };
  tosk::Decoder decoder(hand_on);
  auto take = [&](const unsigned char* data, std::size_t n) {
    return entry.compressed ? decoder.Feed(data, n) : hand_on(data, n);
  };
  long long packed = static_cast<long long>(entry.packed);
  long long first = std::min(packed, entry.first_part);
  const Platform& platform = state.internals->platform;
  Status status = ReadPart(platform, scope, entry.first_path, entry.data_offset, first, take);
  if (status == OK && packed > first) {
    status =
        ReadPart(platform, scope, entry.last_path, entry.last_data_offset, packed - first, take);
  }
  if (status == OK && entry.compressed && !decoder.Finish()) {
    if (decoder.write_failed()) return E_STOPPED;
    return scope.Fail(E_STREAM, entry.name, ReasonText(StreamReason(decoder.fault())));
  }
  if (status != OK) return refused ? E_STOPPED : status;
  if (!entry.last_of_name) return OK;  // the manifest speaks of the last one only
  Listings listings(state.internals->set);
  RestoredCheck check = CheckRestored(listings.manifest_or_null(), listings.mtree_or_null(),
                                      entry.name, sha.Finish(), size);
  if (check == RestoredCheck::DigestDiffers) {
    return scope.Fail(E_CONTENT, entry.name, ReasonText(Reason::SetDigestMismatch));
  }
  if (check != RestoredCheck::Agrees) {
    return scope.Fail(
        E_CONTENT, entry.name,
        FormatText(ReasonText(check == RestoredCheck::SizeDiffers ? Reason::SetSizeDiffers
                                                                  : Reason::SetMtreeDiffers),
                   listings.mtree_shown.c_str()));
  }
  return OK;
}

Status TestSet(SetState& state) {
  CallScope scope(state, state.internals->platform);
  state.files_done = 0;
  const VolumeSet& set = state.internals->set;
  const Platform& platform = state.internals->platform;
  Listings listings(set);
  Run run(platform, Mode::Test, state, listings);
  int faults = WalkSet(platform, set, run, {true, state.salvage});
  run.CheckManifest();
  int unseen = (faults == 0 || state.salvage) && listings.manifest
                   ? ReportUnseen(set, *listings.manifest, {})
                   : 0;
  if (faults + run.damage() + unseen > 0 || !listings.read) return scope.Fail(E_DAMAGED);
  if (run.content() > 0) return scope.Fail(E_CONTENT);
  return OK;
}

Status ExtractSet(SetState& state, const std::string& directory, bool keep_existing, bool lower,
                  bool salvage) {
  CallScope scope(state, state.internals->platform);
  state.files_done = 0;
  const VolumeSet& set = state.internals->set;
  const Platform& platform = state.internals->platform;
  // The target's missing parents, as "mkdir -p" makes them; the target
  // itself is made by the output directory.
  for (std::size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    platform.make_dir_at(WORKING_DIRECTORY, directory.substr(0, slash).c_str());
  }
  OutputDir out(platform);
  if (out.Open(directory.c_str(), true) != OutputStatus::Done) {
    return scope.Fail(E_WRITE, directory, std::strerror(out.error()));
  }
  RunLock lock;  // given up before the output directory closes
  LockStatus locked = lock.Take(out.fd());
  if (locked != LockStatus::Taken) {
    LockRefusalWords words = LockRefusedWords(
        locked, {directory, directory + "/" + LOCK_FILE, lock.error()}, LockVoice::Set);
    Status status = locked == LockStatus::Held     ? E_LOCKED
                    : locked == LockStatus::Unsafe ? E_REFUSED
                                                   : E_WRITE;
    return scope.Fail(status, words.name, words.reason);
  }
  out.Reserve(LOCK_FILE);
  ProtectSetFiles(platform, set, out);
  Listings listings(set);
  ExtractChoices choices{&out, keep_existing, lower, salvage, LibraryRestoreOwner(platform)};
  Run run(platform, Mode::Extract, state, listings, choices);
  int faults = WalkSet(platform, set, run, {false, salvage || state.salvage});
  run.CheckManifest();
  int unseen = (faults == 0 || salvage) && listings.manifest
                   ? ReportUnseen(set, *listings.manifest, run.kept())
                   : 0;
  if (run.stopped()) return scope.Fail(run.stop_status());
  if (run.write_failures() > 0) return scope.Fail(E_WRITE);
  if (faults + run.damage() + unseen > 0 || !listings.read) return scope.Fail(E_DAMAGED);
  if (run.refused() > 0) return scope.Fail(E_REFUSED);
  if (run.content() > 0) return scope.Fail(E_CONTENT);
  return OK;
}

}  // namespace kelvor_lib
