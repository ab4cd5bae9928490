// Opening, checking and closing the two files of a run, and the exit
// statuses of the program.
#pragma once

enum ExitStatus {
  EXIT_DONE = 0,    // a completed run
  EXIT_USAGE = 1,   // the usage text was shown
  EXIT_FAILED = 2,  // a "??? name" message was shown
};

// Prints "??? name" on standard output and "tosk: name: cause" on standard
// error; returns EXIT_FAILED.
int Fail(const char* name, const char* cause);
// The cause of the last refusal of OpenSource or OpenDestination.
const char* OpenFailureCause();

// Opens the source as infile, by its exact name or else as a DOS name. A
// directory counts as a failure to open.
bool OpenSource(const char* name);
// Opens the destination as outfile: created, or else emptied. Refuses a
// destination that is the source itself (whatever its name), before
// touching it.
bool OpenDestination(const char* name);
// Closes both files. After a read or write failure (including in the close)
// prints "??? name" for the file concerned and removes the partly written
// destination. Returns the exit status. The message names the source as
// shown_source and the destination as shown_destination. A run that ran
// out of memory fails the same way, naming its source.
int FinishRun(const char* destination, const char* shown_source, const char* shown_destination,
              bool out_of_memory = false);
