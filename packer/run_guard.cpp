// The run lock of the current directory for a whole run; see run_guard.h.
#include "run_guard.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "messages.h"
#include "platform/platform.h"

namespace {

// Released when the process ends: the lock goes with the descriptor, and
// the destructor removes the lock file this run created.
RunLock run_lock;

}  // namespace

LockStatus TakeRunLock(int dir_fd) {
  return run_lock.Take(dir_fd);
}

int RunLockError() {
  return run_lock.error();
}

void HoldRunLock() {
  switch (TakeRunLock(AT_FDCWD)) {
    case LockStatus::Taken:
      return;
    case LockStatus::Held:
      PrintMessage(Message::RunLockHeld, RUN_LOCK_NAME);
      break;
    case LockStatus::Unsafe:
      PrintMessage(Message::CannotWrite, RUN_LOCK_NAME, ReasonText(Reason::NotRegularPlace));
      break;
    case LockStatus::Failed:
      PrintMessage(Message::CannotWrite, RUN_LOCK_NAME, std::strerror(run_lock.error()));
      break;
  }
  EndRun(EXIT_FAILED);
}

void ReleaseRunLock() {
  run_lock.Release();
}
