// What the command line sets for one run.
#pragma once

#include <cstdint>
#include <string>

extern const char* script_path;   // null until a script has been named
extern std::string script_name;   // the script argument cut at its first "." + ".TXT"
extern std::int32_t volume_capacity;  // target size of every volume in bytes
// Packing: the base name of the volumes; unpacking: the one volume to read.
extern std::string archive_name;

// Exit statuses of kelvor.
enum ExitStatus {
  EXIT_DONE = 0,     // did what was asked (the usage text for no argument too)
  EXIT_USAGE = 1,    // an unknown code, or packing without a script name
  EXIT_FAILED = 2,   // any failure message
  EXIT_STOPPED = 3,  // ESC pressed
};

// Puts every option back to its start value.
void ResetOptions();
