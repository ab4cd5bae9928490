// What the command line sets for one run.
#pragma once

#include <cstdint>
#include <string>

extern const char* script_path;       // null until a script has been named
extern std::string script_name;       // the script argument cut at its first "." + ".TXT"
extern std::int32_t volume_capacity;  // target size of every volume in bytes
// Packing: the base name of the volumes; unpacking: the one volume to read.
extern std::string archive_name;

// Puts every option back to its start value.
void ResetOptions();

// The host path of the script that was found (the name resolved ignoring
// case, so "list" finds LIST.TXT or list.txt); script_path points to it.
extern std::string script_host_path;
// 1 after "/e" (defined with the message table).
extern int english;

// What the command line asks for.
enum class Action {
  ShowUsage,     // no argument: the usage text, a successful run
  UnknownCode,   // a first argument other than c or d: the usage text
  Pack,          // a script was named and found: PackScript
  NoScriptName,  // packing without a script name
  Unpack,        // UnpackVolume on archive_name
};

// Reads the arguments (argv[0] is the program's name) into the globals. Does
// what the argument handling itself prints: the usage text for an unknown
// packing option, and the script-not-found message, which ends the run.
Action ParseArguments(int argc, const char* const* argv);

// The number after "/m": leading blanks and a sign accepted, reading stops at
// the first non-digit, no digits give 0; held to the 32-bit range.
std::int32_t ParseCapacity(const char* text);
