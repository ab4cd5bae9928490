// Setting up the directory a restore writes into; see restore_target.h.
#include "restore/restore_target.h"

#include <cerrno>
#include <cstring>

#include "format/names.h"
#include "messages.h"
#include "platform/platform.h"
#include "restore/whole_set.h"
#include "set/run_guard.h"
#include "set/same_directory.h"

namespace {

// Only x can get a refusal back from here: for d the result is empty whatever HoldTargetLock does,
// so OpenRestoreTarget goes on to reserve the lock file.
std::optional<TargetRefusal> LockTarget(const char* target, RestoreVoice voice, OutputDir& out) {
  if (voice == RestoreVoice::Unpack) {
    HoldTargetLock(out.fd(), target);
    return std::nullopt;
  }
  LockStatus status = TakeRunLock(out.fd());
  if (status == LockStatus::Taken) return std::nullopt;
  LockRefusalWords words = LockRefusedWords(
      status, {target, std::string(target) + "/" + LOCK_FILE, RunLockError()}, LockVoice::Set);
  return TargetRefusal{words.name, words.reason};
}

}  // namespace

std::optional<TargetRefusal> OpenRestoreTarget(const char* target, bool create_missing,
                                               RestoreVoice voice, OutputDir& out) {
  // The target itself is made, when asked, by the output directory.
  std::string path = target;
  // Starting at 1 skips a leading slash, which would give an empty path. For "a/b/c" this makes
  // "a", then "a/b", and leaves "a/b/c" to Open. Results are ignored because a parent that already
  // exists fails here too; one that is really missing makes Open fail below.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    out.platform().make_dir_at(WORKING_DIRECTORY, path.substr(0, slash).c_str());
  }
  if (out.Open(target, create_missing) != OutputStatus::Done) {
    return TargetRefusal{target, ErrorText(out.error())};
  }
  // The lock is taken on the opened directory's descriptor, so this must come after Open.
  if (std::optional<TargetRefusal> refused = LockTarget(target, voice, out)) return refused;
  out.Reserve(LOCK_FILE);
  return std::nullopt;
}

void ReserveSetNames(OutputDir& out, const std::string& base_path) {
  std::size_t name = HostLastComponentStart(base_path);
  // "DIR/VOLARC" gives "DIR/." and a bare "VOLARC" gives "."; the added dot keeps "/VOLARC" at the
  // root, as "/.".
  std::string folder = name == 0 ? "." : base_path.substr(0, name) + ".";
  // A comparison without an answer counts as another directory, and nothing is reserved.
  if (!IsDirectoryAt(out.fd(), folder.c_str()).value_or(false)) return;
  out.ReserveNumbered(base_path.substr(name));
}

RefusalWords RefusedOutputWords(OutputStatus status, const OutputDir& out, RestoreVoice voice) {
  bool unpack = voice == RestoreVoice::Unpack;
  // Only x names the place below the target, so for d this stays empty.
  std::string at = unpack ? "" : HostToConsole(out.refused_at().c_str());
  switch (status) {
    case OutputStatus::BadPath:
      if (unpack) return {Message::UnsafeName, ""};
      return {Message::CannotWrite, FormatText(ReasonText(Reason::SetPathRefused), at.c_str())};
    case OutputStatus::CrossesLink:
      if (unpack) return {Message::UnsafeName, ""};
      return {Message::CannotWrite, FormatText(ReasonText(Reason::SetCrossesLink), at.c_str())};
    case OutputStatus::Protected:
      if (unpack) return {Message::OverwritesVolume, ""};
      return {Message::CannotWrite, ReasonText(Reason::SetProtected)};
    case OutputStatus::NotDirectory:
      if (unpack) return {Message::CannotWrite, ErrorText(ErrorOfKind(ErrorKind::NotDirectory))};
      return {Message::CannotWrite, FormatText(ReasonText(Reason::SetNotDirectory), at.c_str())};
    case OutputStatus::IsDirectory:
      return {Message::CannotWrite, unpack ? ErrorText(ErrorOfKind(ErrorKind::IsDirectory))
                                           : ReasonText(Reason::SetIsDirectory)};
    case OutputStatus::Replaced:
      return {Message::CannotWrite, ReasonText(Reason::TemporaryReplaced)};
    // These two leave the switch for the error text that out holds.
    case OutputStatus::Done:
    case OutputStatus::Failed:
      break;
  }
  return {Message::CannotWrite, ErrorText(out.error())};
}
