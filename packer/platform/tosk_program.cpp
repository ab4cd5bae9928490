// The tosk a run starts for each file, looked up once: beside the running
// kelvor, else on PATH (LocateTosk), rather than again for every file.
#include <string>

#include "posix_internal.h"

namespace {

// Made at its first use: the platform table is reset (and this cleared)
// before main, perhaps before this file's own objects are made.
std::string& KeptProgram() {
  static std::string program;  // process-wide: where tosk lies, looked up once a run
  return program;
}

}  // namespace

const std::string& ToskProgram() {
  // Not found is not kept: the run ends with that, and a test may then put
  // one in place.
  std::string& program = KeptProgram();
  if (program.empty()) program = LocateTosk();
  return program;
}

void ForgetToskProgram() {
  KeptProgram().clear();
}
