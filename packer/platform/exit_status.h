// kelvor's exit statuses, the values EndRun ends the process with.
#pragma once

enum ExitStatus {
  EXIT_DONE = 0,     // did what was asked (the usage text for no argument too)
  EXIT_USAGE = 1,    // an unknown code, or packing without a script name
  EXIT_FAILED = 2,   // any failure message
  EXIT_STOPPED = 3,  // ESC pressed
};
