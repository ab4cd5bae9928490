// kelvor: packs the files a script lists into a set of volume files, or
// restores the files of one volume. This file reads the command line only:
// it prints what the arguments themselves ask for or refuse, and starts the
// run of the code.
#include "messages.h"
#include "options.h"
#include "pack.h"
#include "platform/platform.h"
#include "set_commands.h"
#include "unpack.h"

namespace {

// What a refusal prints, in the order of Refusal: the reason of its detail
// line on standard error, and whether the DOS usage text follows (as the
// DOS program shows it for an unknown code and a missing name).
struct RefusalText {
  Reason reason;
  bool usage;
};
constexpr RefusalText REFUSAL_TEXTS[] = {
    {Reason::None, false},           {Reason::UnknownCode, true},      {Reason::None, true},
    {Reason::NoVolumeName, true},    {Reason::UnknownOption, true},    {Reason::BadCapacity, false},
    {Reason::MissingValue, false},   {Reason::BadValue, false},        {Reason::NotForCode, false},
    {Reason::NotInThisBuild, false}, {Reason::ConflictingSize, false},
};
static_assert(sizeof REFUSAL_TEXTS / sizeof REFUSAL_TEXTS[0] ==
              static_cast<int>(Refusal::ConflictingSize) + 1);

// A refused command line: the detail line naming the argument, or the
// DOS message for a packing run without a script; nothing runs.
[[noreturn]] void Refuse(const ParseResult& result, const char* code) {
  const RefusalText& text = REFUSAL_TEXTS[static_cast<int>(result.refusal)];
  if (result.refusal == Refusal::NoScriptName) {
    PrintMessage(Message::NoScriptName);
  } else {
    // The code fills "%s" where the reason names it.
    PrintDetail(result.argument.c_str(), FormatText(ReasonText(text.reason), code).c_str());
  }
  if (text.usage) PrintUsage();
  EndRun(EXIT_USAGE);
}

int RunCode() {
  switch (options.code) {
    case Code::Pack:
      PackScript();
      return EXIT_DONE;
    case Code::Unpack:
      UnpackVolume();
      return EXIT_DONE;
    case Code::Extract:
      return ExtractSet(options);
    case Code::Test:
      return TestSet(options);
    case Code::List:
      return ListSet(options);
    case Code::None:
      break;
  }
  return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  ParseResult parsed = ParseArguments(argc, argv, options);
  english = options.english;
  if (parsed.action == Action::Version) {
    PrintVersion();
    EndRun(EXIT_DONE);
  }
  PrintBanner();
  switch (parsed.action) {
    case Action::ShowUsage:
      PrintUsage();
      break;
    case Action::Help:
      PrintUsage();
      PrintAddedUsage();
      break;
    case Action::Refused:
      Refuse(parsed, argv[1]);
    case Action::Run:
      EndRun(RunCode());
    case Action::Version:
      break;
  }
  EndRun(EXIT_DONE);
}
