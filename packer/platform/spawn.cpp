// Starting a child for each file is most of what packing without -j costs,
// and every system call costs more on a virtual machine. Before it execs,
// glibc's posix_spawn child reads and then sets the disposition of each of
// the 64 signals, ignored ones excepted (an exec keeps SIG_IGN); told which
// to set to SIG_DFL (POSIX_SPAWN_SETSIGDEF), it only sets those. We name
// every signal it would have set that way, so the child starts the same:
// not the ignored ones, nor glibc's own internal ones (which it sets to
// SIG_IGN), nor SIGKILL and SIGSTOP (which cannot be set).
#include "spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <optional>

#include "posix_internal.h"

extern char** environ;

namespace {

// The kernel's first real-time signal; glibc keeps the ones below its own
// SIGRTMIN for itself.
constexpr int KERNEL_SIGRTMIN = 32;

// Made once from the process's own signal dispositions, which every child
// starts from.
bool settings_ready = false;       // process-wide: dispositions are the process's
posix_spawnattr_t spawn_settings;  // process-wide: made from the process's dispositions

bool ResetInChild(int signal_number) {
  if (signal_number == SIGKILL || signal_number == SIGSTOP) return false;
  if (signal_number >= KERNEL_SIGRTMIN && signal_number < SIGRTMIN) return false;
  struct sigaction action;
  if (sigaction(signal_number, nullptr, &action) != 0) return false;
  return action.sa_handler != SIG_IGN;
}

// Null when the settings cannot be made: a plain posix_spawn then.
posix_spawnattr_t* SpawnSettings() {
  if (settings_ready) return &spawn_settings;
  if (posix_spawnattr_init(&spawn_settings) != 0) return nullptr;
  sigset_t to_default;
  sigemptyset(&to_default);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (ResetInChild(signal_number)) sigaddset(&to_default, signal_number);
  }
  if (posix_spawnattr_setsigdefault(&spawn_settings, &to_default) != 0 ||
      posix_spawnattr_setflags(&spawn_settings, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) !=
          0) {
    posix_spawnattr_destroy(&spawn_settings);
    return nullptr;
  }
  settings_ready = true;
  return &spawn_settings;
}

}  // namespace

ChildEnd SpawnAndWait(const char* program, char* const argv[], int* status, int pass_fd,
                      int child_fd) {
  pid_t pid;
  int started;
  {
    // A stop signal between the start and the note of the child would leave
    // it writing: the signals wait meanwhile, and the child starts with
    // them let through again.
    std::optional<StopSignalsHeld> held;
    posix_spawnattr_t* settings = SpawnSettings();
    if (settings) {
      held.emplace();
      sigset_t mask;
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&mask, signal_number);
      posix_spawnattr_setsigmask(settings, &mask);
    }
    if (pass_fd < 0) {
      started = posix_spawn(&pid, program, nullptr, settings, argv, environ);
    } else {
      // A dup2 onto the same number clears close-on-exec too (glibc 2.29 on).
      posix_spawn_file_actions_t actions;
      if (posix_spawn_file_actions_init(&actions) != 0) return ChildEnd::NotStarted;
      started = posix_spawn_file_actions_adddup2(&actions, pass_fd, child_fd);
      if (started == 0) {
        started = posix_spawn(&pid, program, &actions, settings, argv, environ);
      }
      posix_spawn_file_actions_destroy(&actions);
    }
    if (started != 0) return ChildEnd::NotStarted;
    SetChildEndedOnStop(pid);
  }
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) {
      SetChildEndedOnStop(0);
      return ChildEnd::Lost;
    }
  }
  SetChildEndedOnStop(0);
  return ChildEnd::Waited;
}

void ForgetSpawnSettings() {
  if (!settings_ready) return;
  posix_spawnattr_destroy(&spawn_settings);
  settings_ready = false;
}
