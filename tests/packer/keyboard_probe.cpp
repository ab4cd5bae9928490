// Polls the keyboard the way the packing and unpacking loops do, so that a
// test can drive it through a pseudo-terminal: prints "ready" once the first
// poll has been made, ends with the stop status on ESC, and with status 0
// after the number of milliseconds given as its argument (default 10000).
#include <unistd.h>

#include <cstdlib>

#include "messages.h"
#include "options.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  long wait_ms = argc > 1 ? std::atol(argv[1]) : 10000;
  bool stop = EscPressed();
  PrintText("ready\n");
  for (long waited = 0; !stop && waited < wait_ms; waited += 5) {
    usleep(5000);
    stop = EscPressed();
  }
  EndRun(stop ? EXIT_STOPPED : EXIT_DONE);
}
