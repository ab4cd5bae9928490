// Files that go with the process when a stop signal ends it: a run's own
// temporaries, which a run started later could not tell from a user's files
// and would leave. The handler may run on any thread at any moment, so the
// names sit in fixed slots and the handler only reads them and unlinks. A
// file and its slot change together with the stop signals held back on the
// thread that changes them: a slot whose file is being made is waited for by
// a handler on another thread, so a signal never leaves a file just made,
// nor removes a name the run has let go. A packing run also has its stop
// line printed, the child it waits for ended and its volume cut back.
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <atomic>
#include <cstring>

#include "platform.h"
#include "posix_internal.h"

namespace {

enum SlotState : int { FREE, FILLING, MAKING, READY };

struct Slot {
  std::atomic<int> state{FREE};
  int dirfd = AT_FDCWD;  // what path is relative to
  char path[STOP_REMOVAL_PATH_MAX];
};

Slot slots[STOP_REMOVAL_SLOTS];  // process-wide: the stop signal's handler removes them

constexpr std::size_t STOP_LINE_PART_MAX = 256;
char line_before[STOP_LINE_PART_MAX];  // process-wide: the stop line, the handler prints it
char line_after[STOP_LINE_PART_MAX];   // process-wide: the stop line
std::atomic<std::size_t> line_before_length{0};  // process-wide: the stop line
std::size_t line_after_length = 0;               // process-wide: the stop line
int line_fd = -1;                                // process-wide: the stop line's output

std::atomic<int> cut_fd{-1};           // process-wide: the handler cuts the volume back
std::atomic<long long> cut_length{0};  // process-wide: the volume cut
std::atomic<pid_t> running_child{0};   // process-wide: the handler ends the child

void WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// The decimal digits of a signal number, without the library.
std::size_t NumberText(int number, char* text) {
  char digits[16];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0 && n < sizeof digits);
  for (std::size_t i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  return n;
}

void PrintStopLine(int signal_number) {
  std::size_t before = line_before_length.load();
  if (before == 0) return;
  char line[2 * STOP_LINE_PART_MAX + 16];
  std::memcpy(line, line_before, before);
  std::size_t n = before + NumberText(signal_number, line + before);
  std::memcpy(line + n, line_after, line_after_length);
  WriteAll(line_fd, line, n + line_after_length);
}

// Ended for good: it would go on writing a file that is about to go.
void EndChild() {
  pid_t child = running_child.exchange(0);
  if (child <= 0) return;
  (void)kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void CutVolume() {
  int fd = cut_fd.load();
  if (fd >= 0) (void)ftruncate(fd, static_cast<off_t>(cut_length.load()));
}

// A free slot holding path, in the given state; -1 when there is none or
// the path is too long.
int TakeSlot(int dirfd, const char* path, SlotState state) {
  std::size_t length = std::strlen(path);
  if (length >= STOP_REMOVAL_PATH_MAX) return -1;
  for (int i = 0; i < STOP_REMOVAL_SLOTS; ++i) {
    int expected = FREE;
    if (!slots[i].state.compare_exchange_strong(expected, FILLING)) continue;
    slots[i].dirfd = dirfd;
    std::memcpy(slots[i].path, path, length + 1);
    slots[i].state.store(state);
    return i;
  }
  return -1;
}

}  // namespace

// How many StopSignalsHeld are alive on this thread: only the outermost
// changes the mask, so that a run holding the signals around several files
// makes no calls for each file's own hold.
thread_local int stops_held_depth = 0;

StopSignalsHeld::StopSignalsHeld() {
  if (stops_held_depth++ > 0) return;
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal_number);
  pthread_sigmask(SIG_BLOCK, &stops, &saved_);
}

StopSignalsHeld::~StopSignalsHeld() {
  if (--stops_held_depth > 0) return;
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

FileHandle CreateNewRemovedOnStop(const char* path, int* slot) {
  return CreateNewRemovedOnStopAt(WORKING_DIRECTORY, path, slot);
}

FileHandle CreateNewRemovedOnStopAt(FileHandle dirfd, const char* name, int* slot) {
  StopSignalsHeld held;
  *slot = TakeSlot(dirfd, name, MAKING);
  int fd = platform.create_excl_at(dirfd, name, 0666);
  int error = errno;
  if (*slot >= 0) {
    slots[*slot].state.store(fd >= 0 ? READY : FREE);
    if (fd < 0) *slot = -1;
  }
  errno = error;
  return fd;
}

bool RemoveRemovedOnStop(const char* path, int slot) {
  StopSignalsHeld held;
  // The name made, exactly: a case-blind lookup could find a user's file
  // once the run's own is gone.
  bool removed = platform.unlink_at(WORKING_DIRECTORY, path, false);
  int error = errno;
  KeepOnStopSignal(slot);
  errno = error;
  return removed;
}

int RemoveOnStopSignal(const char* path) {
  return RemoveOnStopSignalAt(AT_FDCWD, path);
}

int RemoveOnStopSignalAt(FileHandle dirfd, const char* name) {
  StopSignalsHeld held;
  return TakeSlot(dirfd, name, READY);
}

void KeepOnStopSignal(int slot) {
  if (slot < 0 || slot >= STOP_REMOVAL_SLOTS) return;
  slots[slot].state.store(FREE);
}

void RemoveFilesOfStoppedRun() {
  for (Slot& slot : slots) {
    // A file being made on another thread, whose stop signals are held:
    // its create ends in a moment, and says whether the file is the run's.
    int state;
    while ((state = slot.state.load()) == MAKING || state == FILLING) {
    }
    if (state == READY) (void)unlinkat(slot.dirfd, slot.path, 0);
  }
}

void SetStopLine(bool to_error, std::string_view before, std::string_view after) {
  StopSignalsHeld held;
  line_before_length.store(0);
  if (before.size() >= STOP_LINE_PART_MAX || after.size() >= STOP_LINE_PART_MAX) return;
  // copy, not memcpy: an empty part may have no data pointer at all.
  before.copy(line_before, before.size());
  after.copy(line_after, after.size());
  line_after_length = after.size();
  line_fd = to_error ? STDERR_FILENO : STDOUT_FILENO;
  line_before_length.store(before.size());
}

void SetVolumeCutOnStop(FileHandle fd, long long length) {
  // Never a new length with the old descriptor: the handler may run between.
  cut_fd.store(-1);
  cut_length.store(length);
  cut_fd.store(fd);
}

void SetChildEndedOnStop(pid_t pid) {
  running_child.store(pid);
}

void EndStoppedRun(int signal_number) {
  PrintStopLine(signal_number);
  EndChild();
  CutVolume();
  RemoveFilesOfStoppedRun();
}
