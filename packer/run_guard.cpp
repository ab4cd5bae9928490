// The run lock of the current directory for a whole run; see run_guard.h.
#include "run_guard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "messages.h"
#include "platform/platform.h"

namespace {

// Released when the process ends: the lock goes with the descriptor, and
// the destructor removes the lock file this run created.
RunLock run_lock;
// The -C target's, when it is another directory.
RunLock target_lock;

// Ends the run for a lock not taken, naming its file.
[[noreturn]] void EndNotLocked(LockStatus status, const RunLock& lock, const std::string& file) {
  switch (status) {
    case LockStatus::Held:
      PrintMessage(Message::RunLockHeld, HostText{file.c_str()});
      break;
    case LockStatus::Unsafe:
      PrintMessage(Message::CannotWrite, HostText{file.c_str()},
                   ReasonText(Reason::NotRegularPlace));
      break;
    case LockStatus::Taken:
    case LockStatus::Failed:
      PrintMessage(Message::CannotWrite, HostText{file.c_str()}, std::strerror(lock.error()));
      break;
  }
  EndRun(EXIT_FAILED);
}

}  // namespace

LockStatus TakeRunLock(int dir_fd) {
  return run_lock.Take(dir_fd);
}

int RunLockError() {
  return run_lock.error();
}

void HoldRunLock() {
  LockStatus status = TakeRunLock(AT_FDCWD);
  if (status != LockStatus::Taken) EndNotLocked(status, run_lock, RUN_LOCK_NAME);
}

void HoldTargetLock(int dir_fd, const char* target) {
  // The current directory's lock is held already; a second lock on the same
  // file would be refused as held by another run.
  struct stat here, there;
  if (platform.stat_at(AT_FDCWD, ".", &here) && platform.stat_fd(dir_fd, &there) &&
      here.st_dev == there.st_dev && here.st_ino == there.st_ino) {
    return;
  }
  LockStatus status = target_lock.Take(dir_fd);
  if (status != LockStatus::Taken) {
    EndNotLocked(status, target_lock, std::string(target) + "/" + RUN_LOCK_NAME);
  }
}

void ReleaseRunLock() {
  target_lock.Release();
  run_lock.Release();
}
