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
  // Made before the run's locks are taken, so that a stop at any moment
  // removes the lock files the run made (each RunLock keeps its own slot).
  StopUndoes();
  ~StopUndoes();
  StopUndoes(const StopUndoes&) = delete;
  StopUndoes& operator=(const StopUndoes&) = delete;

  // A file of the run's, by its path from the current directory, removed
  // on a stop from now on, until the run ends.
  void Remove(const char* path);

 private:
  struct Registered {
    std::string path;
    int slot;
  };
  std::vector<Registered> files_;
};
