// The run lock of the current directory for a whole run, and of the other
// directory a run writes into (where packing puts its volumes, d's -C
// target); see run_guard.h.
#include "set/run_guard.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "format/names.h"
#include "messages.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/same_directory.h"

namespace {

// transition: the guard of the functions that take none. Released when the
// process ends: the lock goes with the descriptor, and the destructor
// removes the lock file this run created.
RunGuard& TransitionGuard() {
  static RunGuard guard(platform);  // transition: the run's guard, until runs own one
  return guard;
}

// Ends the run with the message that fits a lock not taken.
[[noreturn]] void FailLock(const RunGuard::Outcome& outcome) {
  LockRefusalWords words = LockRefusedWords(outcome.status, outcome.lock, LockVoice::Run);
  PrintMessage(words.message, HostText{words.name.c_str()},
               words.reason.empty() ? nullptr : words.reason.c_str());
  EndRun(EXIT_FAILED);
}

RunGuard::Outcome Refused(LockStatus status, const std::string& lock_path, int error) {
  return {status, {lock_path, lock_path, error}};
}

}  // namespace

LockRefusalWords LockRefusedWords(LockStatus status, const RefusedLock& lock, LockVoice voice) {
  bool run = voice == LockVoice::Run;
  switch (status) {
    case LockStatus::Taken:
    case LockStatus::Held:
      if (run) return {Message::RunLockHeld, lock.lock_path, ""};
      return {Message::RunLockHeld, lock.directory, ReasonText(Reason::SetLockHeld)};
    case LockStatus::Unsafe:
      // Both voices say what is wrong: a link, a directory or a device
      // stands where the lock file belongs.
      return {Message::CannotWrite, lock.lock_path, ReasonText(Reason::NotRegularPlace)};
    case LockStatus::Failed:
      break;
  }
  return {Message::CannotWrite, lock.lock_path, std::strerror(lock.error)};
}

RunGuard::RunGuard(const Platform& platform)
    : platform_(platform), run_lock_(platform), other_lock_(platform) {}

// Whether dir_fd is the current directory, whose lock is held already (a
// second lock on the same file would be refused as held by another run).
// A directory that cannot be looked at counts as the current one.
bool RunGuard::IsCurrentDirectory(int dir_fd) const {
  return IsDirectoryAt(platform_, dir_fd, ".").value_or(true);
}

LockStatus RunGuard::TakeRun(int dir_fd) {
  return run_lock_.Take(dir_fd);
}

RunGuard::Outcome RunGuard::HoldRun() {
  LockStatus status = TakeRun(WORKING_DIRECTORY);
  if (status != LockStatus::Taken) return Refused(status, LOCK_FILE, run_lock_.error());
  return {};
}

RunGuard::Outcome RunGuard::HoldTarget(int dir_fd, const char* target) {
  if (IsCurrentDirectory(dir_fd)) return {};
  LockStatus status = other_lock_.Take(dir_fd);
  if (status != LockStatus::Taken) {
    return Refused(status, std::string(target) + "/" + LOCK_FILE, other_lock_.error());
  }
  return {};
}

RunGuard::Outcome RunGuard::HoldVolumeDirectory(const std::string& base_name) {
  std::string named(DirectoryPart(base_name));
  if (named.empty()) return {};  // the current directory, locked already
  // "DIR/." opens the directory a link named DIR leads to: the volumes go there.
  std::string directory = ResolveExistingName(named.c_str());
  int fd = platform_.open_dir_at(WORKING_DIRECTORY, (directory + ".").c_str());
  // A directory that cannot be opened takes no volume either; creating the
  // first one says why.
  if (fd < 0) return {};
  if (IsCurrentDirectory(fd)) {
    platform_.close(fd);
    return {};
  }
  LockStatus status = other_lock_.Take(fd);
  // A lock file that cannot be made (a read-only directory) leaves no
  // volume to be made there either; creating the first one says why.
  if (status == LockStatus::Failed) {
    platform_.close(fd);
    return {};
  }
  if (status != LockStatus::Taken) {
    int error = other_lock_.error();
    platform_.close(fd);
    return Refused(status, directory + LOCK_FILE, error);
  }
  other_dir_fd_ = fd;
  return {};
}

void RunGuard::Release() {
  other_lock_.Release();
  if (other_dir_fd_ >= 0) platform_.close(other_dir_fd_);
  other_dir_fd_ = -1;
  run_lock_.Release();
}

// transition:
LockStatus TakeRunLock(int dir_fd) {
  return TransitionGuard().TakeRun(dir_fd);
}

// transition:
int RunLockError() {
  return TransitionGuard().run_error();
}

// transition:
void HoldRunLock() {
  RunGuard::Outcome outcome = TransitionGuard().HoldRun();
  if (outcome.status != LockStatus::Taken) FailLock(outcome);
}

// transition:
void HoldTargetLock(int dir_fd, const char* target) {
  RunGuard::Outcome outcome = TransitionGuard().HoldTarget(dir_fd, target);
  if (outcome.status != LockStatus::Taken) FailLock(outcome);
}

// transition:
void HoldVolumeDirectoryLock(const std::string& base_name) {
  RunGuard::Outcome outcome = TransitionGuard().HoldVolumeDirectory(base_name);
  if (outcome.status != LockStatus::Taken) FailLock(outcome);
}

// transition:
void ReleaseRunLock() {
  TransitionGuard().Release();
}
