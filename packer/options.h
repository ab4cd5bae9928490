// What the command line sets for one run: one Options value holding every
// option of every code, read from the arguments by ParseArguments, which
// prints nothing and ends nothing (main does).
//
// Arguments are the DOS forms (codes c and d, options /m and /e) and
// GNU-style ones for what was added (codes x, t, l; options beginning with
// "-"). An argument beginning with "/" and holding no second "/" is a DOS
// option: "/e..." in every code; in c, "/m..." reads a number as far as it
// goes and any other shows the usage text and is ignored; in d, any other
// names the volume. One with a second "/" is a path. "--" ends the options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Code { None, Pack, Unpack, Extract, Test, List, Scan };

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
  std::string capacity_argument;  // the /m argument that set it, as given
  // d: the one volume to read, as given.
  std::string volume = DEFAULT_BASE_NAME;
  // x, t, l: the names given (scan: the paths to look through): the volumes (the first one, or the
  // base name, or several), then any patterns choosing files (see name_patterns.h).
  std::vector<std::string> volumes;

  // Every code: /e... or --lang=en gives English messages, --lang=fr French;
  // without either (language_given false) the locale decides.
  bool english = false;
  bool language_given = false;
  // d, x, -C DIR: restored files go below DIR ("" for the current directory).
  std::string directory;
  bool keep_existing = false;  // x, -k: an existing file is kept, not replaced
  bool quiet = false;          // c, x, t, -q: only problems are printed
  bool json = false;           // l, scan, --json: the listing as JSON
  bool salvage = false;        // x, t, --salvage: all that is readable of a damaged set
  bool to_stdout = false;      // x, -O, --to-stdout: the files' bytes to standard output
  bool lower = false;          // x, t, l, --lower: names restored in lower case
  bool manifest = false;       // c, --manifest: BASE.sha256 is written too
  int jobs = JOBS_NOT_GIVEN;   // c, -j N: N workers compress in-process (0: one per core)
  std::int32_t disk_kb = 0;    // c, --disk KB: the size of a floppy format (0: none)
  bool dry_run = false;        // c, -n, --dry-run: the plan, no volume written
  bool image = false;          // c, --image: each volume as a floppy image
  bool best = false;           // c, --best: tosk e --best, the smaller stream of the same format
  // c, --store-incompressible: a file whose stream is not smaller than the
  // file is stored as its item with "!" would be.
  bool store_incompressible = false;
  // c, --from DIR: the items are every regular file below DIR (see
  // pack/tree_source.h) instead of a script's; "" for a script.
  std::string from_directory;
  // c --from, --exclude PATTERN (repeatable): files and directories left out.
  std::vector<std::string> excludes;
  // c --from, --write-script FILE: the script of the run written to FILE.
  std::string write_script;
  // c --from, --skip-unstorable: what the volumes cannot hold (links, long
  // names, names equal ignoring case, devices, unreadable files...) is left
  // out with a warning line each instead of refusing the run.
  bool skip_unstorable = false;
  // c --from, -L, --dereference: a symbolic link packs what it points to; a
  // link to a directory is walked, never round a loop.
  bool dereference = false;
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
  MissingValue,     // an option that takes a value came last
  BadValue,         // an option's value is not one it takes
  NotForCode,       // an option that belongs to other codes
  ConflictingSize,  // /m and --disk together
  QuietNeedsJobs,   // c -q without -j: tosk would print its lines anyway
  NoSetName,        // a base name with nothing before its first dot (".", "..")
  ValueIsOption,    // an option's value taken from the next argument begins with "-"
  NeedsFrom,        // --exclude or --write-script without --from
};

// An argument read by the DOS forms' rules, with a result that may
// surprise: kept, and told in one line on standard error.
enum class Remark {
  UnknownDosOption,  // c: "/x": the usage text, then ignored
  TextAfterSize,     // "/m1.44M": the size read is 1, ".44M" is ignored
  NoSizeRead,        // "/m", "/mode": no digits, so the size is 0
  SizeNotPositive,   // "/m0", "/m-5": every file in a volume of its own
  SizeBelowEntry,    // "/m1.44M", "/m7": below the smallest entry, the same
};

struct ArgumentRemark {
  Remark remark;
  std::string argument;
  std::string ignored;  // TextAfterSize: the text after the digits
  int index;            // the argument's place in argv
};

struct ParseResult {
  Action action = Action::Run;
  Refusal refusal = Refusal::None;
  std::string argument;                 // the argument at fault
  std::vector<ArgumentRemark> remarks;  // in the order of the arguments
  int script_index = 0;                 // c: the script argument's place in argv (0: none)
  // Names the DOS forms read but then let a later one replace (c's base
  // name, d's volume): the run is unchanged, a warning names each.
  std::vector<std::string> ignored;
};

// Reads the arguments (argv[0] is the program's name) into options.
ParseResult ParseArguments(int argc, const char* const* argv, Options& options);

// The number after "/m": leading blanks and a sign accepted, reading stops at
// the first non-digit, no digits give 0; held to the 32-bit range.
struct CapacityReading {
  std::int32_t value = 0;
  bool digits = false;  // at least one digit was read
  std::size_t end = 0;  // where reading stopped
};
CapacityReading ReadCapacity(const char* text);
std::int32_t ParseCapacity(const char* text);
