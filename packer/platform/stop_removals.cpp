// Files that go with the process when a stop signal ends it: a run's own
// temporaries, which a run started later could not tell from a user's files
// and would leave. The handler may run on any thread at any moment, so the
// names sit in fixed slots and the handler only reads them and unlinks. A
// file and its slot change together with the stop signals held back on the
// thread that changes them: a slot whose file is being made is waited for by
// a handler on another thread, so a signal never leaves a file just made,
// nor removes a name the run has let go.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <atomic>
#include <cstring>

#include "platform.h"

namespace {

enum SlotState : int { FREE, FILLING, MAKING, READY };

struct Slot {
  std::atomic<int> state{FREE};
  char path[STOP_REMOVAL_PATH_MAX];
};

Slot slots[STOP_REMOVAL_SLOTS];

// Holds SIGINT, SIGTERM and SIGHUP back on this thread for a scope.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal_number);
    pthread_sigmask(SIG_BLOCK, &stops, &saved_);
  }
  ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// A free slot holding path, in the given state; -1 when there is none or
// the path is too long.
int TakeSlot(const char* path, SlotState state) {
  std::size_t length = std::strlen(path);
  if (length >= STOP_REMOVAL_PATH_MAX) return -1;
  for (int i = 0; i < STOP_REMOVAL_SLOTS; ++i) {
    int expected = FREE;
    if (!slots[i].state.compare_exchange_strong(expected, FILLING)) continue;
    std::memcpy(slots[i].path, path, length + 1);
    slots[i].state.store(state);
    return i;
  }
  return -1;
}

}  // namespace

int CreateNewRemovedOnStop(const char* path, int* slot) {
  StopSignalsHeld held;
  *slot = TakeSlot(path, MAKING);
  int fd = platform.create_excl_at(WORKING_DIRECTORY, path, 0666);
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
  bool removed = platform.remove_file(path);
  int error = errno;
  KeepOnStopSignal(slot);
  errno = error;
  return removed;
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
    if (state == READY) (void)unlink(slot.path);
  }
}
