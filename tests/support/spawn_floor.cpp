// Starts a program COUNT times, one after the other, each with an argument
// vector and waited for, the way kelvor starts tosk for each file: the
// benchmarks time it with an empty program to show what the process starts
// alone cost.
//
//   spawn_floor COUNT PROGRAM [ARG ...]
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "platform/spawn.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: spawn_floor COUNT PROGRAM [ARG ...]\n");
    return 1;
  }
  long count = std::strtol(argv[1], nullptr, 10);
  for (long i = 0; i < count; ++i) {
    int status = 0;
    if (SpawnAndWait(argv[2], argv + 2, &status) != ChildEnd::Waited) {
      std::perror(argv[2]);
      return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "spawn_floor: %s did not end with status 0\n", argv[2]);
      return 1;
    }
  }
  return 0;
}
