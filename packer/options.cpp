// kelvor's arguments: the code, the options and the names, read into the
// globals that the packing and unpacking runs use.
#include "options.h"

#include <cstdint>
#include <string>

#include "messages.h"
#include "names.h"
#include "platform/platform.h"

const char* script_path = nullptr;
std::string script_name;
std::string script_host_path;
std::int32_t volume_capacity = 1400000;
std::string archive_name = "VOLARC";

namespace {

constexpr std::int32_t DEFAULT_CAPACITY = 1400000;
constexpr const char* DEFAULT_ARCHIVE = "VOLARC";

bool IsCode(const char* arg, char code) {
  return UpperCaseLetter(arg[0]) == code && arg[1] == '\0';
}

// Whether the argument's first two characters are "/" and the letter, in either case.
bool IsOption(const char* arg, char letter) {
  return arg[0] == '/' && UpperCaseLetter(arg[1]) == letter;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The script is opened and closed again at once: a check that it can be read.
void CheckScript(const std::string& cut) {
  script_name = cut + ".TXT";
  script_host_path = ResolveExistingName(script_name.c_str());
  int fd = platform.open_read(script_host_path.c_str());
  if (fd < 0) {
    PrintMessage(Message::ScriptNotFound);
    EndRun(EXIT_FAILED);
  }
  platform.close(fd);
  script_path = script_host_path.c_str();
}

Action ParsePacking(int argc, const char* const* argv) {
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '/') {
      if (IsOption(arg, 'M')) {
        volume_capacity = ParseCapacity(arg + 2);
      } else if (IsOption(arg, 'E')) {
        english = 1;
      } else {
        PrintUsage();
      }
    } else if (!script_path) {
      CheckScript(CutAtFirstDot(arg));
    } else {
      archive_name = CutAtFirstDot(arg);
    }
  }
  return script_path ? Action::Pack : Action::NoScriptName;
}

Action ParseUnpacking(int argc, const char* const* argv) {
  for (int i = 2; i < argc; ++i) {
    if (IsOption(argv[i], 'E')) {
      english = 1;
    } else {
      archive_name = argv[i];
    }
  }
  return Action::Unpack;
}

}  // namespace

void ResetOptions() {
  script_path = nullptr;
  script_name.clear();
  script_host_path.clear();
  volume_capacity = DEFAULT_CAPACITY;
  archive_name = DEFAULT_ARCHIVE;
  english = 0;
}

std::int32_t ParseCapacity(const char* text) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) value = std::int64_t{INT32_MAX} + 1;  // held past the range
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

Action ParseArguments(int argc, const char* const* argv) {
  if (argc < 2) return Action::ShowUsage;
  if (IsCode(argv[1], 'C')) return ParsePacking(argc, argv);
  if (IsCode(argv[1], 'D')) return ParseUnpacking(argc, argv);
  return Action::UnknownCode;
}
