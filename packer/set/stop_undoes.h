// What a stop signal (Ctrl-C, kill, a closed session) undoes while a run
// writes, as ESC would between files: a line saying so, the lock files the
// run made and the files it names here removed, the child it waits for
// ended (and, when packing, the volume cut back to its whole entries, see
// SetVolumeCutOnStop); the process then ends by the signal. Files a run
// makes through OutputDir are removed while they are temporaries on their
// own (output_dir.h).
#pragma once

#include <string>
#include <vector>

class StopUndoes {
 public:
  // Takes effect once the run's locks are held: their files are the run's.
  StopUndoes();
  ~StopUndoes();
  StopUndoes(const StopUndoes&) = delete;
  StopUndoes& operator=(const StopUndoes&) = delete;

  // A file of the run's, by its path from the current directory, removed
  // on a stop from now on; Keep ends that.
  void Remove(const char* path);
  void Keep(const char* path);

 private:
  struct Registered {
    std::string path;
    int slot;
  };
  std::vector<Registered> files_;
  std::vector<int> lock_slots_;
};
