// Files that go with the process when a stop signal ends it: a run's own
// temporaries, which a run started later could not tell from a user's files
// and would leave. The handler may run on any thread at any moment, so the
// names sit in fixed slots and the handler only reads them and unlinks.
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform.h"

namespace {

enum SlotState : int { FREE, FILLING, READY };

struct Slot {
  std::atomic<int> state{FREE};
  char path[STOP_REMOVAL_PATH_MAX];
};

Slot slots[STOP_REMOVAL_SLOTS];

}  // namespace

int RemoveOnStopSignal(const char* path) {
  std::size_t length = std::strlen(path);
  if (length >= STOP_REMOVAL_PATH_MAX) return -1;
  for (int i = 0; i < STOP_REMOVAL_SLOTS; ++i) {
    int expected = FREE;
    if (!slots[i].state.compare_exchange_strong(expected, FILLING)) continue;
    std::memcpy(slots[i].path, path, length + 1);
    slots[i].state.store(READY);
    return i;
  }
  return -1;
}

void KeepOnStopSignal(int slot) {
  if (slot < 0 || slot >= STOP_REMOVAL_SLOTS) return;
  slots[slot].state.store(FREE);
}

void RemoveFilesOfStoppedRun() {
  for (Slot& slot : slots) {
    if (slot.state.load() == READY) (void)unlink(slot.path);
  }
}
