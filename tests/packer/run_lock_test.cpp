// One run per directory: a second holder, in this process or another, is
// refused at once; the lock file is the user's when it was there before with
// something in it, and a stale empty one goes at the end; a
// link or a non-file in its place is refused without being followed; and a
// lock file removed just before it was locked is not trusted.
#include "set/run_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "e2e.h"
#include "platform/platform.h"
#include "set/run_guard.h"

namespace fs = std::filesystem;

namespace {

class RunLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    fs::create_directory(work_);
    dir_fd_ = open(work_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd_, 0);
  }
  void TearDown() override {
    close(dir_fd_);
    ResetPlatform();
  }

  std::string LockPath() const { return work_ + "/" + LOCK_FILE; }

  e2e::TempDir dir_;
  std::string work_ = dir_ / "work";
  int dir_fd_ = -1;
};

TEST_F(RunLockTest, ASecondHolderInThisProcessIsRefused) {
  RunLock first, second;
  ASSERT_EQ(first.Take(dir_fd_), LockStatus::Taken);
  EXPECT_TRUE(fs::exists(LockPath()));
  EXPECT_EQ(second.Take(dir_fd_), LockStatus::Held);
  EXPECT_FALSE(second.held());

  first.Release();
  EXPECT_FALSE(fs::exists(LockPath()));  // this run made it, so it goes
  EXPECT_EQ(second.Take(dir_fd_), LockStatus::Taken);
}

TEST_F(RunLockTest, ASecondProcessIsRefusedWhileTheFirstRuns) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunLock lock;
    char status = lock.Take(dir_fd_) == LockStatus::Taken ? 'T' : 'F';
    if (write(ready[1], &status, 1) != 1) _exit(1);
    char byte;
    if (read(done[0], &byte, 1) < 0) _exit(1);  // holds the lock until told
    lock.Release();
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char status = 0;
  ASSERT_EQ(read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'T');

  RunLock lock;
  EXPECT_EQ(lock.Take(dir_fd_), LockStatus::Held);

  ASSERT_EQ(write(done[1], "x", 1), 1);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
  close(ready[0]);
  close(done[1]);
  EXPECT_EQ(lock.Take(dir_fd_), LockStatus::Taken);
}

// A lock file found unheld is locked in place. An empty one was left by a
// killed run and goes at the end as if this run had made it; one with
// anything in it is the user's and stays as it was.
TEST_F(RunLockTest, ALockFileThatWasThereBeforeIsKeptUnlessLeftByAKilledRun) {
  struct {
    const char* title;
    std::string content;
    bool kept;
  } cases[] = {
      {"the user's file", "the user's", true},
      {"left by a killed run", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    e2e::WriteFile(LockPath(), c.content);
    RunLock lock, other;
    ASSERT_EQ(lock.Take(dir_fd_), LockStatus::Taken);
    EXPECT_EQ(other.Take(dir_fd_), LockStatus::Held);
    lock.Release();
    ASSERT_EQ(fs::exists(LockPath()), c.kept);
    if (c.kept) {
      EXPECT_EQ(e2e::ReadFile(LockPath()), c.content);
    }
  }
}

TEST_F(RunLockTest, ALinkOrANonFileInItsPlaceIsRefused) {
  std::string outside = dir_ / "outside";
  e2e::WriteFile(outside, "outside");
  struct {
    const char* title;
    void (*make)(const std::string& at, const std::string& outside);
  } cases[] = {
      {"link to a file", [](auto& at, auto& o) { fs::create_symlink(o, at); }},
      {"dangling link", [](auto& at, auto& o) { fs::create_symlink(o + ".new", at); }},
      {"FIFO", [](auto& at, auto&) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
      {"directory", [](auto& at, auto&) { fs::create_directory(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all(LockPath());
    c.make(LockPath(), outside);
    RunLock lock;
    EXPECT_EQ(lock.Take(dir_fd_), LockStatus::Unsafe);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(e2e::ReadFile(outside), "outside");
    EXPECT_FALSE(fs::exists(outside + ".new"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(LockPath())));  // left as it was
  }
}

// Another run ends between this one's open and its lock: the file opened is
// removed, and a lock on it would keep no one out.
int lock_calls = 0;
std::string lock_path;
decltype(Platform::lock_file) posix_lock_file = nullptr;

TEST_F(RunLockTest, ALockFileRemovedBeforeItWasLockedIsNotTrusted) {
  e2e::WriteFile(LockPath(), "");  // left by an earlier run
  lock_calls = 0;
  lock_path = LockPath();
  posix_lock_file = platform.lock_file;
  platform.lock_file = [](FileHandle fd) {
    if (++lock_calls == 1) unlink(lock_path.c_str());
    return posix_lock_file(fd);
  };
  RunLock lock;
  ASSERT_EQ(lock.Take(dir_fd_), LockStatus::Taken);
  EXPECT_EQ(lock_calls, 2);
  ResetPlatform();

  RunLock other;
  EXPECT_EQ(other.Take(dir_fd_), LockStatus::Held);
  lock.Release();
  EXPECT_FALSE(fs::exists(LockPath()));  // made by the second attempt, so removed
}

// Two guards in one process, each through its own table: the second is
// told why it may not run (held, its lock file named; a lock the table
// cannot take, with the cause), without a line printed or the run ended,
// and the first still holds the directory until it releases it.
TEST_F(RunLockTest, GuardsSayWhyTheyWereRefused) {
  Platform own = PosixPlatform();
  static int prints;
  prints = 0;
  own.print = own.print_error = [](const char*, std::size_t) { ++prints; };
  own.exit_process = [](int) { ADD_FAILURE() << "a guard ended the run"; };
  RunGuard first(own);
  ASSERT_EQ(first.TakeRun(dir_fd_), LockStatus::Taken);

  Platform failing = own;
  failing.lock_file = [](FileHandle) {
    errno = ENOLCK;
    return false;
  };
  struct Case {
    const Platform* table;
    LockStatus status;
    int error;
  } cases[] = {{&own, LockStatus::Held, 0}, {&failing, LockStatus::Failed, ENOLCK}};
  for (const Case& c : cases) {
    RunGuard second(*c.table);
    RunGuard::Outcome outcome = second.HoldTarget(dir_fd_, work_.c_str());
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.lock.lock_path, work_ + "/" + LOCK_FILE);
    if (c.error) {
      EXPECT_EQ(outcome.lock.error, c.error);
    }
  }
  EXPECT_EQ(prints, 0);
  EXPECT_TRUE(fs::exists(LockPath()));
  first.Release();
  EXPECT_FALSE(fs::exists(LockPath()));
  RunGuard after(own);
  EXPECT_EQ(after.HoldTarget(dir_fd_, work_.c_str()).status, LockStatus::Taken);
}

}  // namespace
