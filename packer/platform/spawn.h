// Starting a program as a child process with an argument vector and waiting
// for its end, with the signal dispositions it would get from a plain
// posix_spawn, for fewer system calls in the child.
#pragma once

#include <sys/types.h>

enum class ChildEnd {
  Waited,      // started and waited for; *status holds its wait status
  NotStarted,  // posix_spawn refused (the exec failing in the child shows as status 127)
  Lost,        // started, but waiting for it failed
};

// Starts program (a path, not looked up) with argv and our environment, and
// waits for it.
ChildEnd SpawnAndWait(const char* program, char* const argv[], int* status);

// Reads our signal dispositions again at the next start (they are read once:
// kelvor never sets a signal to be ignored while it runs).
void ForgetSpawnSettings();
