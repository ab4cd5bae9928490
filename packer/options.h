// What the command line sets for one run: one Options value holding every
// option of every code, read from the arguments by ParseArguments, which
// prints nothing and ends nothing (main does).
//
// Arguments are the DOS forms (codes c and d, options /m and /e) and
// GNU-style ones for what was added (codes x, t, l; options beginning with
// "-"). An argument beginning with "/" is an option only in the DOS
// forms, "/m" with an optional sign and digits or "/e...", neither holding a
// second "/"; any other with a second "/" is a path, and one without is an
// unknown option. "--" ends the options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Code { None, Pack, Unpack, Extract, Test, List };

constexpr std::int32_t DEFAULT_CAPACITY = 1400000;
constexpr const char* DEFAULT_BASE_NAME = "VOLARC";
constexpr int JOBS_NOT_GIVEN = -1;  // Options::jobs without -j

struct Options {
  Code code = Code::None;

  // c: the script, cut at the first "." of its last component, with ".TXT"
  // (LIST.DOC gives LIST.TXT) and resolved ignoring case; "" until named.
  std::string script;
  // c: the base name of the volumes, cut the same way (BASE.0, BASE.1, ...).
  std::string base_name = DEFAULT_BASE_NAME;
  // c, /mBYTES: the target size of every volume.
  std::int32_t capacity = DEFAULT_CAPACITY;
  bool capacity_given = false;
  // d: the one volume to read, as given.
  std::string volume = DEFAULT_BASE_NAME;
  // x, t, l: the volumes named (the first one, or the base name, or several).
  std::vector<std::string> volumes;

  // Every code: /e... or --lang=en gives English messages, --lang=fr French;
  // without either (language_given false) the locale decides.
  bool english = false;
  bool language_given = false;
  // d, x, -C DIR: restored files go below DIR ("" for the current directory).
  std::string directory;
  bool keep_existing = false;  // x, -k: an existing file is kept, not replaced
  bool quiet = false;          // c, x, t, -q: only problems are printed
  bool json = false;           // l, --json: the listing as JSON
  bool manifest = false;       // c, --manifest: BASE.sha256 is written too
  int jobs = JOBS_NOT_GIVEN;   // c, -j N: N workers compress in-process (0: one per core)
  std::int32_t disk_kb = 0;    // c, --disk KB: the size of a floppy format (0: none)
  bool dry_run = false;        // c, -n, --dry-run: the plan, no volume written
  bool image = false;          // c, --image: each volume as a floppy image
  bool best = false;           // c, --best: tosk e --best, the smaller stream of the same format
  // c, --store-incompressible: a file whose stream is not smaller than the
  // file is stored as its item with "!" would be.
  bool store_incompressible = false;
};

// The options of the run under way.
extern Options options;

// Puts every option back to its start value (and the messages into French).
void ResetOptions();

// What the command line asks for.
enum class Action {
  ShowUsage,  // no argument: the usage text, a successful run
  Help,       // --help: the usage text with the added codes and options
  Version,    // --version
  Run,        // the code in Options::code
  Refused,    // see ParseResult::refusal; nothing is run
};

// Why a command line is refused.
enum class Refusal {
  None,
  UnknownCode,      // the first argument is no code
  NoScriptName,     // c without a script
  NoVolumeName,     // x, t or l without a volume
  UnknownOption,    // an option that does not exist
  BadCapacity,      // /m without a whole number
  MissingValue,     // an option that takes a value came last
  BadValue,         // an option's value is not one it takes
  NotForCode,       // an option that belongs to other codes
  ConflictingSize,  // /m and --disk together
  QuietNeedsJobs,   // c -q without -j: tosk would print its lines anyway
  NoSetName,        // a base name with nothing before its first dot (".", "..")
  ValueIsOption,    // an option's value taken from the next argument begins with "-"
};

struct ParseResult {
  Action action = Action::Run;
  Refusal refusal = Refusal::None;
  std::string argument;  // the argument at fault
  // Names the DOS forms read but then let a later one replace (c's base
  // name, d's volume): the run is unchanged, a warning names each.
  std::vector<std::string> ignored;
};

// Reads the arguments (argv[0] is the program's name) into options.
ParseResult ParseArguments(int argc, const char* const* argv, Options& options);

// The number after "/m": leading blanks and a sign accepted, reading stops at
// the first non-digit, no digits give 0; held to the 32-bit range.
std::int32_t ParseCapacity(const char* text);
