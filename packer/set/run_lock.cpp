// The lock that keeps two runs out of one directory; see run_lock.h.
//
// The lock file is removed at the end, while still locked, by the run that
// created it, and by a run that found one left empty by a killed run (a
// lock file is always empty, and one that no run holds is stale), so that a
// run after a kill leaves the directory as a whole run does. A file with
// anything in it is the user's and is never removed. Removing a lock file opens a race: a run that
// opened the old file just before its removal may lock it once it is gone, while a third run
// creates and locks a new one. So a run that gets the lock checks that the
// name still leads to the file it locked, and otherwise starts again.
#include "set/run_lock.h"

#include "platform/platform.h"

namespace {

// Starting again is only needed while other runs end just as this one
// begins; a few rounds cover that.
constexpr int LOCK_ATTEMPTS = 5;

}  // namespace

RunLock::RunLock() : platform_(&platform) {}

LockStatus RunLock::Take(FileHandle dir_fd) {
  Release();
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    bool created = true;
    FileHandle fd = CreateNewRemovedOnStopAt(dir_fd, LOCK_FILE, &stop_slot_);
    if (!fd.IsOpen()) {
      const Error cause = platform_->last_error();
      if (!cause.Is(ErrorKind::Exists)) {
        error_ = cause;
        return LockStatus::Failed;
      }
      // Looked at before opening, since opening a device can act on it.
      FileInfo existing;
      if (platform_->stat_at(dir_fd, LOCK_FILE, &existing, Links::NotFollowed) &&
          existing.kind != FileKind::Regular) {
        return LockStatus::Unsafe;
      }
      // Read-only is enough for a lock, and leaves a user's file unchanged.
      created = false;
      fd = platform_->open_at(dir_fd, LOCK_FILE, OpenHow::ReadNoFollow);
      if (!fd.IsOpen()) {
        const Error cause = platform_->last_error();
        if (cause.Is(ErrorKind::NotFound)) continue;  // removed by a run that just ended
        if (cause.Is(ErrorKind::Link)) return LockStatus::Unsafe;
        error_ = cause;
        return LockStatus::Failed;
      }
    }
    FileInfo opened;
    if (!platform_->stat_fd(fd, &opened)) {
      error_ = platform_->last_error();
      platform_->close(fd);
      ForgetStopSlot();
      return LockStatus::Failed;
    }
    if (opened.kind != FileKind::Regular) {
      platform_->close(fd);
      ForgetStopSlot();
      return LockStatus::Unsafe;
    }
    if (!platform_->lock_file(fd)) {
      const Error error = platform_->last_error();
      platform_->close(fd);
      ForgetStopSlot();
      if (error.Is(ErrorKind::WouldBlock)) return LockStatus::Held;
      error_ = error;
      return LockStatus::Failed;
    }
    FileInfo named;
    if (platform_->stat_at(dir_fd, LOCK_FILE, &named, Links::NotFollowed) &&
        named.device == opened.device && named.inode == opened.inode) {
      fd_ = fd;
      dir_fd_ = dir_fd;
      remove_at_end_ = created || named.size == 0;
      // A stale one found empty is removed at the end, and on a stop.
      if (remove_at_end_ && stop_slot_ < 0) stop_slot_ = RemoveOnStopSignalAt(dir_fd, LOCK_FILE);
      return LockStatus::Taken;
    }
    platform_->close(fd);  // the file locked is no longer the lock file
    ForgetStopSlot();
  }
  return LockStatus::Held;
}

void RunLock::ForgetStopSlot() {
  KeepOnStopSignal(stop_slot_);
  stop_slot_ = -1;
}

void RunLock::Release() {
  if (!fd_.IsOpen()) return;
  // The file and its slot go together: a stop signal in between would
  // remove the lock file a run started meanwhile has made.
  StopSignalsHeld held;
  // Removed while still locked: a run that opened it meanwhile finds the
  // name gone once it gets the lock, and starts again.
  FileInfo locked, named;
  if (remove_at_end_ && platform_->stat_fd(fd_, &locked) &&
      platform_->stat_at(dir_fd_, LOCK_FILE, &named, Links::NotFollowed) &&
      named.device == locked.device && named.inode == locked.inode) {
    platform_->unlink_at(dir_fd_, LOCK_FILE, false);
  }
  ForgetStopSlot();
  platform_->close(fd_);
  fd_ = dir_fd_ = FileHandle::None();
  remove_at_end_ = false;
}
