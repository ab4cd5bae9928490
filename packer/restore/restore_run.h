// What one restoring run is asked to do (d, x, t, l and scan), read once
// from the command line by main and handed down: nothing below it reads the
// command line's options.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "platform/platform.h"

struct RestoreRun {
  // The operating system's entries the run goes through.
  const Platform& platform;
  // d: the one volume to read, as given.
  std::string volume;
  // x, t, l: the volumes (the first one, the base name, or several), then
  // any patterns choosing files; scan: the paths to look through.
  std::vector<std::string> volumes;
  // d, x, -C DIR: restored files go below DIR ("" for the current directory).
  std::string directory;
  bool keep_existing = false;  // x, -k: an existing file is kept, not replaced
  bool quiet = false;          // x, t, -q: only problems are printed
  bool json = false;           // l, scan, --json: the listing as JSON
  bool salvage = false;        // x, t, --salvage: all that is readable of a damaged set
  bool to_stdout = false;      // x, -O: the files' bytes to standard output
  bool lower = false;          // x, t, l, --lower: names restored in lower case
};

// The run the parsed options ask for, going through platform.
RestoreRun RestoreRunFrom(const Options& options, const Platform& platform);
