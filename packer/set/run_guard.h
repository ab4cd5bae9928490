// The run lock as the runs take it: one run per directory, held for the rest
// of the run, a second run refused at once. Packing, unpacking and restoring
// a whole set all take it here.
#pragma once

#include <string>

#include "messages.h"
#include "set/run_lock.h"

struct Platform;

// A lock not taken: the directory as given, its lock file, and for Failed
// the errno.
struct RefusedLock {
  std::string directory;
  std::string lock_path;
  int error = 0;
};
// Whose words a lock not taken is said in; the texts differ, the cases not.
enum class LockVoice {
  Run,  // a run's message naming the lock file (c, d)
  Set,  // a problem of a whole-set run (x), naming the directory when held
};
// Why the lock was not taken. Run: the message, naming the lock file, and
// its cause (empty for a message without one). Set: the file a problem
// line names, and the cause after it (the message is not used).
struct LockRefusalWords {
  Message message;
  std::string name;
  std::string reason;
};
LockRefusalWords LockRefusedWords(LockStatus status, const RefusedLock& lock, LockVoice voice);

// The locks one run holds: of its current directory, and of the other
// directory it writes into (where packing puts its volumes, d's -C
// target). Each Hold says Taken, or why not in a RefusedLock the run
// reports (LockRefusedWords); nothing here prints or ends the run.
class RunGuard {
 public:
  struct Outcome {
    LockStatus status = LockStatus::Taken;
    RefusedLock lock;  // for a status other than Taken
  };
  // Through the table given, which outlives the guard.
  explicit RunGuard(const Platform& platform);
  ~RunGuard() { Release(); }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  // The lock in an open directory (WORKING_DIRECTORY for the current one),
  // which must stay open until Release; on Failed, run_error() tells why.
  LockStatus TakeRun(int dir_fd);
  int run_error() const { return run_lock_.error(); }
  // The lock of the current directory.
  Outcome HoldRun();
  // The lock of a target directory that is not the current one, open on
  // dir_fd until Release.
  Outcome HoldTarget(int dir_fd, const char* target);
  // The lock of the directory the volumes named base_name go into, when it
  // is not the current one. One that cannot be opened or made counts as
  // Taken: creating the first volume there says why.
  Outcome HoldVolumeDirectory(const std::string& base_name);
  void Release();

 private:
  bool IsCurrentDirectory(int dir_fd) const;

  const Platform& platform_;
  RunLock run_lock_;
  RunLock other_lock_;
  int other_dir_fd_ = -1;
};

// transition: the functions below hold the locks of one process-wide guard
// over the global table, and report a refusal and end the run themselves.

// Takes the lock in an open directory (WORKING_DIRECTORY for the current one), which
// must stay open until ReleaseRunLock. On Failed, RunLockError() tells why.
LockStatus TakeRunLock(int dir_fd);
int RunLockError();
// Takes the lock in the current directory, or ends the run with a message
// naming the lock file and the cause.
void HoldRunLock();
// Takes the lock of a target directory that is not the current one (d's
// -C), open on dir_fd until ReleaseRunLock, so that no other run restores
// into it meanwhile; or ends the run with a message naming its lock file.
void HoldTargetLock(int dir_fd, const char* target);
// Takes the lock of the directory the volumes named base_name go into as
// well, when it is not the current directory, so that two runs started in
// two directories never write one set at once; or ends the run with a
// message naming that lock file.
void HoldVolumeDirectoryLock(const std::string& base_name);
// Gives the locks up at the end of a run that went through (a run that ends
// the process gives them up with its descriptors).
void ReleaseRunLock();

// Gives the lock up when the scope that took it ends, whichever way it ends.
class RunLockRelease {
 public:
  RunLockRelease() = default;
  ~RunLockRelease() { ReleaseRunLock(); }
  RunLockRelease(const RunLockRelease&) = delete;
  RunLockRelease& operator=(const RunLockRelease&) = delete;
};
