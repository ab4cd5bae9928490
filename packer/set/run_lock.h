// One run per directory: runs in the same directory share the work file "_"
// and its record, so each run holds an exclusive lock on the file "_.lock"
// beside them for its whole life, and a second run is refused at once.
#pragma once

#include "format/names.h"  // LOCK_FILE
#include "platform/contract.h"

struct Platform;

enum class LockStatus {
  Taken,
  Held,    // another run holds the lock
  Unsafe,  // "_.lock" is a link, or no regular file
  Failed,  // a system call failed: RunLock::error() tells why
};

class RunLock {
 public:
  // Through the table given, which outlives the lock.
  explicit RunLock(const Platform& platform) : platform_(&platform) {}
  RunLock();  // transition: through the global table
  ~RunLock() { Release(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock in a directory (WORKING_DIRECTORY for the current one), which
  // must stay open until Release. Never waits.
  LockStatus Take(FileHandle dir_fd);
  // Gives the lock up, removing the lock file when this run created it, or
  // found it empty and stale (left by a run that was killed).
  void Release();

  bool held() const { return fd_.IsOpen(); }
  Error error() const { return error_; }

 private:
  void ForgetStopSlot();

  const Platform* platform_;
  FileHandle fd_;
  FileHandle dir_fd_;
  // While the lock file is this run's to remove, a stop signal removes it
  // too (from the moment it is made, see CreateNewRemovedOnStopAt).
  int stop_slot_ = -1;
  bool remove_at_end_ = false;  // the lock file is kelvor's: created, or stale
  Error error_;
};
