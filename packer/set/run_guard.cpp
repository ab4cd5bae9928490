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

// Released when the process ends: the lock goes with the descriptor, and
// the destructor removes the lock file this run created.
RunLock run_lock;
// The lock of the other directory the run writes into, when it is not the
// current one, and (for packing) that directory, kept open meanwhile.
RunLock other_lock;
int other_dir_fd = -1;

// Ends the run with the message that fits a lock not taken.
[[noreturn]] void FailLock(LockStatus status, const std::string& lock_path, int error) {
  LockRefusalWords words = LockRefusedWords(status, {lock_path, lock_path, error}, LockVoice::Run);
  PrintMessage(words.message, HostText{words.name.c_str()},
               words.reason.empty() ? nullptr : words.reason.c_str());
  EndRun(EXIT_FAILED);
}

// Whether dir_fd is the current directory, whose lock is held already (a
// second lock on the same file would be refused as held by another run).
// A directory that cannot be looked at counts as the current one.
bool IsCurrentDirectory(int dir_fd) {
  return IsDirectoryAt(dir_fd, ".").value_or(true);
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

LockStatus TakeRunLock(int dir_fd) {
  return run_lock.Take(dir_fd);
}

int RunLockError() {
  return run_lock.error();
}

void HoldRunLock() {
  LockStatus status = TakeRunLock(WORKING_DIRECTORY);
  if (status != LockStatus::Taken) FailLock(status, LOCK_FILE, run_lock.error());
}

void HoldTargetLock(int dir_fd, const char* target) {
  if (IsCurrentDirectory(dir_fd)) return;
  LockStatus status = other_lock.Take(dir_fd);
  if (status != LockStatus::Taken) {
    FailLock(status, std::string(target) + "/" + LOCK_FILE, other_lock.error());
  }
}

void HoldVolumeDirectoryLock(const std::string& base_name) {
  std::string named(DirectoryPart(base_name));
  if (named.empty()) return;  // the current directory, locked already
  // "DIR/." opens the directory a link named DIR leads to: the volumes go there.
  std::string directory = ResolveExistingName(named.c_str());
  int fd = platform.open_dir_at(WORKING_DIRECTORY, (directory + ".").c_str());
  // A directory that cannot be opened takes no volume either; creating the
  // first one says why.
  if (fd < 0) return;
  if (IsCurrentDirectory(fd)) {
    platform.close(fd);
    return;
  }
  LockStatus status = other_lock.Take(fd);
  // A lock file that cannot be made (a read-only directory) leaves no
  // volume to be made there either; creating the first one says why.
  if (status == LockStatus::Failed) {
    platform.close(fd);
    return;
  }
  if (status != LockStatus::Taken) {
    int error = other_lock.error();
    platform.close(fd);
    FailLock(status, directory + LOCK_FILE, error);
  }
  other_dir_fd = fd;
}

void ReleaseRunLock() {
  other_lock.Release();
  if (other_dir_fd >= 0) platform.close(other_dir_fd);
  other_dir_fd = -1;
  run_lock.Release();
}
