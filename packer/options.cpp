// kelvor's arguments: the code, the options and the names, read into one
// Options value. Each added option is a row of one table that says which
// codes it belongs to and which of them this build carries out, so that an
// option is never silently ignored.
#include "options.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "format/ascii.h"
#include "format/code_page.h"
#include "format/names.h"
#include "messages.h"

Options options;

namespace {

constexpr unsigned Bit(Code code) {
  return 1u << static_cast<int>(code);
}
constexpr unsigned PACK = Bit(Code::Pack);
constexpr unsigned UNPACK = Bit(Code::Unpack);
constexpr unsigned EXTRACT = Bit(Code::Extract);
constexpr unsigned TEST = Bit(Code::Test);
constexpr unsigned LIST = Bit(Code::List);
constexpr unsigned SCAN = Bit(Code::Scan);
constexpr unsigned EVERY_CODE = PACK | UNPACK | EXTRACT | TEST | LIST | SCAN;

// A whole number: digits only, at most nine of them, so it fits an int.
bool ParseCount(const char* text, std::int32_t& value) {
  std::size_t n = std::strlen(text);
  if (n == 0 || n > 9 || std::strspn(text, "0123456789") != n) return false;
  value = static_cast<std::int32_t>(std::strtol(text, nullptr, 10));
  return true;
}

// An option added beside the DOS ones: "-k" or "--json", with a value after
// it ("-C DIR", "-CDIR", "--disk 1440", "--disk=1440") where it takes one.
struct OptionSpec {
  const char* long_name;  // without "--"; null: none
  char short_name;        // 0: none
  bool takes_value;
  unsigned codes;  // the codes it belongs to
  // Stores the option; false when the value is not one it takes.
  bool (*set)(Options& options, const char* value);
};

constexpr OptionSpec OPTION_TABLE[] = {
    {nullptr, 'C', true, UNPACK | EXTRACT,
     [](Options& o, const char* v) { return !(o.directory = v).empty(); }},
    {nullptr, 'k', false, EXTRACT, [](Options& o, const char*) { return o.keep_existing = true; }},
    {nullptr, 'q', false, PACK | EXTRACT | TEST,
     [](Options& o, const char*) { return o.quiet = true; }},
    {"json", 0, false, LIST | SCAN, [](Options& o, const char*) { return o.json = true; }},
    {"salvage", 0, false, EXTRACT | TEST | LIST,
     [](Options& o, const char*) { return o.salvage = true; }},
    {"to-stdout", 'O', false, EXTRACT, [](Options& o, const char*) { return o.to_stdout = true; }},
    {"lower", 0, false, EXTRACT | TEST | LIST,
     [](Options& o, const char*) { return o.lower = true; }},
    {"manifest", 0, false, PACK, [](Options& o, const char*) { return o.manifest = true; }},
    {"lang", 0, true, EVERY_CODE,
     [](Options& o, const char* v) {
       o.english = std::strcmp(v, "en") == 0;
       o.language_given = true;
       return o.english || std::strcmp(v, "fr") == 0;
     }},
    {nullptr, 'j', true, PACK,
     [](Options& o, const char* v) {
       std::int32_t jobs;
       if (!ParseCount(v, jobs)) return false;
       o.jobs = jobs;
       return true;
     }},
    {"disk", 0, true, PACK,
     [](Options& o, const char* v) { return ParseCount(v, o.disk_kb) && o.disk_kb > 0; }},
    {"dry-run", 'n', false, PACK, [](Options& o, const char*) { return o.dry_run = true; }},
    {"image", 0, false, PACK, [](Options& o, const char*) { return o.image = true; }},
    {"best", 0, false, PACK, [](Options& o, const char*) { return o.best = true; }},
    {"store-incompressible", 0, false, PACK,
     [](Options& o, const char*) { return o.store_incompressible = true; }},
    {"from", 0, true, PACK,
     [](Options& o, const char* v) { return !(o.from_directory = v).empty(); }},
    {"exclude", 0, true, PACK,
     [](Options& o, const char* v) {
       o.excludes.emplace_back(v);
       return *v != '\0';
     }},
    {"write-script", 0, true, PACK,
     [](Options& o, const char* v) { return !(o.write_script = v).empty(); }},
    {"skip-unstorable", 0, false, PACK,
     [](Options& o, const char*) { return o.skip_unstorable = true; }},
    {"dereference", 'L', false, PACK, [](Options& o, const char*) { return o.dereference = true; }},
};

// Whether the arguments give --from (before a "--"): the names of c are
// read as the base name alone then, wherever --from stands.
bool GivesFrom(int argc, const char* const* argv) {
  for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--from") == 0 || std::strncmp(argv[i], "--from=", 7) == 0) {
      return true;
    }
  }
  return false;
}

const OptionSpec* FindShort(char name) {
  for (const OptionSpec& row : OPTION_TABLE) {
    if (row.short_name && row.short_name == name) return &row;
  }
  return nullptr;
}

const OptionSpec* FindLong(const std::string& name) {
  for (const OptionSpec& row : OPTION_TABLE) {
    if (row.long_name && name == row.long_name) return &row;
  }
  return nullptr;
}

Code CodeOf(const char* arg) {
  if (EqualIgnoringAsciiCase(arg, "scan")) return Code::Scan;
  if (arg[0] == '\0' || arg[1] != '\0') return Code::None;
  switch (AsciiUpper(arg[0])) {
    case 'C':
      return Code::Pack;
    case 'D':
      return Code::Unpack;
    case 'X':
      return Code::Extract;
    case 'T':
      return Code::Test;
    case 'L':
      return Code::List;
    default:
      return Code::None;
  }
}

// Reads the arguments after the code; keeps the first refusal.
class Parser {
 public:
  Parser(int argc, const char* const* argv, Options& options)
      : argc_(argc), argv_(argv), options_(options), from_given_(GivesFrom(argc, argv)) {}

  ParseResult Run() {
    for (next_ = 2; next_ < argc_ && result_.refusal == Refusal::None;) {
      const char* arg = argv_[next_++];
      if (options_ended_ || !Option(arg)) Operand(arg);
    }
    if (result_.refusal == Refusal::None) CheckWhole();
    if (result_.refusal != Refusal::None) result_.action = Action::Refused;
    return result_;
  }

 private:
  void Refuse(Refusal refusal, const std::string& argument) {
    if (result_.refusal != Refusal::None) return;
    result_.refusal = refusal;
    result_.argument = argument;
  }

  bool Belongs(unsigned codes) const { return codes & Bit(options_.code); }

  // Reads the argument when it is an option (or "--"); false for a name.
  bool Option(const char* arg) {
    if (std::strcmp(arg, "--") == 0) {
      options_ended_ = true;
    } else if (arg[0] == '-' && arg[1] == '-') {
      LongOption(arg);
    } else if (arg[0] == '-' && arg[1] != '\0') {
      ShortOptions(arg);
    } else if (arg[0] == '/' && !std::strchr(arg + 1, '/')) {
      DosOption(arg);
    } else {
      return false;
    }
    return true;
  }

  void Operand(const char* arg) {
    switch (options_.code) {
      case Code::Pack:
        // The first names the script, any later one the base name; with
        // --from there is no script and every one names the base.
        if (options_.script.empty() && !from_given_) {
          options_.script = CutAtFirstDot(arg) + ".TXT";
          result_.script_index = next_ - 1;
        } else {
          // A later name replaces an earlier one.
          if (named_) result_.ignored.push_back(named_);
          named_ = arg;
          options_.base_name = CutAtFirstDot(arg);
          // ".." would give volumes ".0", ".1", ...: hidden files, which no
          // whole-set code takes for a set.
          if (LastComponent(options_.base_name).empty()) Refuse(Refusal::NoSetName, arg);
        }
        break;
      case Code::Unpack:
        if (named_) result_.ignored.push_back(named_);
        named_ = arg;
        options_.volume = arg;
        break;
      default:
        options_.volumes.push_back(arg);
        break;
    }
  }

  void Remark(::Remark remark, const char* arg, std::string ignored = {}) {
    result_.remarks.push_back({remark, arg, std::move(ignored), next_ - 1});
  }

  // "/e..." in every code, in either case. In c, "/m..." reads what number
  // it can and any other is shown the usage text and ignored; in d, any
  // other names the volume.
  void DosOption(const char* arg) {
    char letter = AsciiUpper(arg[1]);
    if (letter == 'E') {
      options_.english = true;
      options_.language_given = true;
    } else if (options_.code == Code::Unpack) {
      Operand(arg);
    } else if (letter == 'M') {
      if (!Belongs(PACK)) return Refuse(Refusal::NotForCode, arg);
      CapacityReading reading = ReadCapacity(arg + 2);
      options_.capacity = reading.value;
      options_.capacity_given = true;
      options_.capacity_argument = arg;
      capacity_index_ = next_ - 1;
      capacity_digits_ = reading.digits;
      std::string rest = arg + 2 + reading.end;
      // Blanks after the number are no surprise ("/m100 " is 100); without
      // a digit the whole text was ignored, which NoSizeRead tells.
      if (reading.digits && rest.find_first_not_of(" \t") != std::string::npos) {
        Remark(Remark::TextAfterSize, arg, rest);
      }
    } else if (options_.code == Code::Pack) {
      Remark(Remark::UnknownDosOption, arg);
    } else {
      Refuse(Refusal::UnknownOption, arg);
    }
  }

  // Checks that the option may be given with this code, then stores it;
  // typed is the option with its value as the user wrote it.
  void Apply(const OptionSpec& row, const std::string& shown, const char* value,
             const std::string& typed) {
    if (!Belongs(row.codes)) return Refuse(Refusal::NotForCode, shown);
    if (!row.set(options_, value ? value : "")) Refuse(Refusal::BadValue, typed);
  }

  // The value of an option that takes one: attached, or the next argument
  // (then typed gets it after a blank).
  const char* Value(const char* attached, const std::string& shown, std::string& typed) {
    if (attached && *attached) return attached;
    if (next_ < argc_) {
      typed += ' ';
      typed += argv_[next_];
      // "-C --lang=en" is a forgotten value, not a directory named so;
      // "-C ./-odd" or "-C-odd" names one that begins with "-".
      if (argv_[next_][0] == '-' && argv_[next_][1] != '\0') {
        Refuse(Refusal::ValueIsOption, typed);
        return nullptr;
      }
      return argv_[next_++];
    }
    Refuse(Refusal::MissingValue, shown);
    return nullptr;
  }

  void LongOption(const char* arg) {
    std::string name = arg + 2;
    const char* attached = nullptr;
    std::size_t equals = name.find('=');
    if (equals != std::string::npos) {
      attached = arg + 2 + equals + 1;
      name.erase(equals);
    }
    const OptionSpec* row = FindLong(name);
    std::string shown = "--" + name;
    std::string typed = arg;
    if (!row) return Refuse(Refusal::UnknownOption, arg);
    if (!row->takes_value) {
      if (attached) return Refuse(Refusal::BadValue, arg);
      return Apply(*row, shown, nullptr, typed);
    }
    if (attached && !*attached) return Refuse(Refusal::BadValue, arg);
    const char* value = Value(attached, shown, typed);
    if (value) Apply(*row, shown, value, typed);
  }

  // "-kq", "-C DIR", "-CDIR", "-j2".
  void ShortOptions(const char* arg) {
    for (const char* p = arg + 1; *p && result_.refusal == Refusal::None; ++p) {
      std::string shown = std::string("-") + *p;
      const OptionSpec* row = FindShort(*p);
      if (!row) return Refuse(Refusal::UnknownOption, shown);
      if (!row->takes_value) {
        Apply(*row, shown, nullptr, shown);
        continue;
      }
      std::string typed = shown + (p + 1);
      const char* value = Value(p + 1, shown, typed);
      if (value) Apply(*row, shown, value, typed);
      return;
    }
  }

  void CheckWhole() {
    // The size that counts is the last /m's: a size of 0 or below puts
    // every file into a volume of its own.
    // So does a size below the smallest entry: one remark for the run, not a
    // warning for each volume that outgrows it.
    if (options_.capacity_given && options_.capacity < ENTRY_SMALLEST) {
      ::Remark remark = options_.capacity > 0 ? Remark::SizeBelowEntry
                        : capacity_digits_    ? Remark::SizeNotPositive
                                              : Remark::NoSizeRead;
      result_.remarks.push_back({remark, options_.capacity_argument, {}, capacity_index_});
      std::stable_sort(
          result_.remarks.begin(), result_.remarks.end(),
          [](const ArgumentRemark& a, const ArgumentRemark& b) { return a.index < b.index; });
    }
    if (options_.capacity_given && options_.disk_kb > 0) {
      return Refuse(Refusal::ConflictingSize, "--disk");
    }
    // Packing without -j runs tosk, which prints its own lines.
    if (options_.code == Code::Pack && options_.quiet && options_.jobs == JOBS_NOT_GIVEN) {
      return Refuse(Refusal::QuietNeedsJobs, "-q");
    }
    if (options_.code == Code::Pack && options_.from_directory.empty()) {
      if (!options_.excludes.empty()) return Refuse(Refusal::NeedsFrom, "--exclude");
      if (!options_.write_script.empty()) return Refuse(Refusal::NeedsFrom, "--write-script");
      if (options_.skip_unstorable) return Refuse(Refusal::NeedsFrom, "--skip-unstorable");
      if (options_.dereference) return Refuse(Refusal::NeedsFrom, "--dereference");
    }
    // A tree has no "!" of its own: a file whose stream would be no smaller
    // is stored as it is.
    if (options_.code == Code::Pack && !options_.from_directory.empty()) {
      options_.store_incompressible = true;
    }
    if (options_.code == Code::Pack && options_.script.empty() && !from_given_) {
      return Refuse(Refusal::NoScriptName, argv_[1]);
    }
    bool whole_set = options_.code == Code::Extract || options_.code == Code::Test ||
                     options_.code == Code::List || options_.code == Code::Scan;
    if (whole_set && options_.volumes.empty()) Refuse(Refusal::NoVolumeName, argv_[1]);
  }

  int argc_;
  const char* const* argv_;
  Options& options_;
  int next_ = 2;
  bool options_ended_ = false;
  int capacity_index_ = 0;
  bool capacity_digits_ = false;
  const char* named_ = nullptr;  // c's base name or d's volume as last given
  bool from_given_;              // c --from: no script among the names
  ParseResult result_;
};

// The language the arguments ask for, read apart from the rest, so that a
// refusal, --help and a wrong code are told in the language asked for
// wherever /e or --lang stands. Leaves options alone when none does.
void ReadLanguage(int argc, const char* const* argv, Options& options) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const char* arg = argv[i];
    const char* value = nullptr;
    if (arg[0] == '/' && AsciiUpper(arg[1]) == 'E' && !std::strchr(arg + 1, '/')) {
      value = "en";
    } else if (std::strncmp(arg, "--lang=", 7) == 0) {
      value = arg + 7;
    } else if (std::strcmp(arg, "--lang") == 0 && i + 1 < argc) {
      value = argv[++i];
    }
    if (value) {
      options.english = std::strcmp(value, "en") == 0;
      options.language_given = true;
    }
  }
}

}  // namespace

void ResetOptions() {
  options = Options{};
  english = 0;
  MessagesToStandardError(false);
}

CapacityReading ReadCapacity(const char* text) {
  CapacityReading reading;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    reading.digits = true;
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) value = std::int64_t{INT32_MAX} + 1;  // held past the range
  }
  // Without a digit nothing was read, the blanks and sign included.
  reading.end = reading.digits ? static_cast<std::size_t>(p - text) : 0;
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  reading.value = static_cast<std::int32_t>(value);
  return reading;
}

std::int32_t ParseCapacity(const char* text) {
  return ReadCapacity(text).value;
}

ParseResult ParseArguments(int argc, const char* const* argv, Options& options) {
  ParseResult result;
  if (argc < 2) {
    result.action = Action::ShowUsage;
    return result;
  }
  // --help and --version win wherever they stand (before a "--").
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "--version") == 0) {
      ReadLanguage(argc, argv, options);
      result.action = argv[i][2] == 'h' ? Action::Help : Action::Version;
      return result;
    }
  }
  options.code = CodeOf(argv[1]);
  if (options.code == Code::None) {
    ReadLanguage(argc, argv, options);
    result.action = Action::Refused;
    result.refusal = Refusal::UnknownCode;
    result.argument = argv[1];
    return result;
  }
  ParseResult parsed = Parser(argc, argv, options).Run();
  if (parsed.action == Action::Refused) ReadLanguage(argc, argv, options);
  return parsed;
}
