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
// waits for it. A pass_fd of 0 or more becomes the child's descriptor
// child_fd; ours stays close-on-exec, so no other child gets it.
ChildEnd SpawnAndWait(const char* program, char* const argv[], int* status, int pass_fd = -1,
                      int child_fd = -1);

// Reads our signal dispositions again at the next start (they are read once:
// kelvor never sets a signal to be ignored while it runs).
void ForgetSpawnSettings();
