// kelvor: packs the files a script lists into a set of volume files, or
// restores the files of one volume. This file reads the command line only:
// it prints what the arguments themselves ask for or refuse, and starts the
// run of the code.
#include <new>
#include <string>

#include "format/names.h"
#include "messages.h"
#include "options.h"
#include "pack/pack_run.h"
#include "pack/script.h"
#include "platform/platform.h"
#include "restore/restore_run.h"
#include "restore/scan.h"
#include "restore/set_commands.h"
#include "restore/unpack.h"

namespace {

// What a refusal prints: the reason of its detail line on standard error
// (none: the DOS message instead), and whether the DOS usage text follows,
// for an unknown code and a missing name.
struct RefusalText {
  Refusal refusal;
  Reason reason;
  bool usage;
};
constexpr RefusalText REFUSAL_TEXTS[] = {
    {Refusal::UnknownCode, Reason::UnknownCode, true},
    {Refusal::NoScriptName, Reason::None, true},
    {Refusal::NoVolumeName, Reason::NoVolumeName, true},
    {Refusal::UnknownOption, Reason::UnknownOption, true},
    {Refusal::MissingValue, Reason::MissingValue, false},
    {Refusal::BadValue, Reason::BadValue, false},
    {Refusal::NotForCode, Reason::NotForCode, false},
    {Refusal::ConflictingSize, Reason::ConflictingSize, false},
    {Refusal::QuietNeedsJobs, Reason::QuietNeedsJobs, false},
    {Refusal::NoSetName, Reason::NoSetName, false},
    {Refusal::ValueIsOption, Reason::ValueIsOption, false},
    {Refusal::NeedsFrom, Reason::NeedsFrom, false},
};

// A refused command line: the detail line naming the argument, or the DOS
// message for a packing run without a script; nothing runs.
[[noreturn]] void Refuse(const ParseResult& result, const char* code) {
  for (const RefusalText& text : REFUSAL_TEXTS) {
    if (text.refusal != result.refusal) continue;
    if (text.reason == Reason::None) {
      PrintMessage(Message::NoScriptName);
    } else {
      // The code fills "%s" where the reason names it.
      PrintDetail(result.argument.c_str(), FormatText(ReasonText(text.reason), code).c_str());
    }
    if (text.usage) PrintUsage();
  }
  EndRun(EXIT_USAGE);
}

// The warning line of a remark on an argument.
void PrintRemark(const ArgumentRemark& remark) {
  std::string size = std::to_string(options.capacity);
  std::string text;
  switch (remark.remark) {
    case Remark::UnknownDosOption:
      text = ReasonText(Reason::UnknownOptionIgnored);
      break;
    case Remark::TextAfterSize:
      size = std::to_string(ParseCapacity(remark.argument.c_str() + 2));
      text = FormatText(ReasonText(Reason::SizeTextIgnored), size.c_str(),
                        HostToConsole(remark.ignored.c_str()).c_str());
      break;
    case Remark::NoSizeRead:
      text = ReasonText(Reason::NoSizeRead);
      break;
    case Remark::SizeNotPositive:
      text = FormatText(ReasonText(Reason::SizeNotPositive), size.c_str());
      break;
    case Remark::SizeBelowEntry:
      text = FormatText(ReasonText(Reason::SizeBelowEntry), size.c_str(),
                        std::to_string(ENTRY_SMALLEST).c_str());
      break;
  }
  PrintDetail(remark.argument.c_str(), text.c_str());
}

// The remarks on the arguments, in their order: an unknown DOS option shows
// the usage text where it stands. The run
// checks the script where its name stands and ends there when it is
// missing, so nothing after a missing script's name is told.
void PrintRemarks(const ParseResult& parsed) {
  bool script_missing = parsed.script_index > 0 && !ScriptCanBeFound(options.script, platform);
  for (const ArgumentRemark& remark : parsed.remarks) {
    if (script_missing && remark.index > parsed.script_index) break;
    if (remark.remark == Remark::UnknownDosOption) PrintUsage();
    PrintRemark(remark);
  }
}

int RunCode() {
  switch (options.code) {
    case Code::Pack: {
      PackRun run = MakePackRun(options, platform);
      return Pack(run);
    }
    case Code::Unpack:
      UnpackVolume(RestoreRunFrom(options, platform));
      return EXIT_DONE;
    case Code::Extract:
      return ExtractSet(RestoreRunFrom(options, platform));
    case Code::Test:
      return TestSet(RestoreRunFrom(options, platform));
    case Code::List:
      return ListSet(RestoreRunFrom(options, platform));
    case Code::Scan:
      return ScanSets(RestoreRunFrom(options, platform));
    case Code::None:
      break;
  }
  return EXIT_USAGE;
}

[[noreturn]] void Run(int argc, char** argv) {
  ParseResult parsed = ParseArguments(argc, argv, options);
  english = options.language_given ? options.english : EnvironmentAsksForEnglish();
  if (parsed.action == Action::Version) {
    PrintVersion();
    EndRun(EXIT_DONE);
  }
  // x -O: standard output carries the files' bytes alone.
  if (parsed.action == Action::Run && options.to_stdout) MessagesToStandardError(true);
  // The banner belongs to the DOS codes c and d (and to the usage text);
  // x, t and l print what they find alone, a JSON listing included.
  bool whole_set = options.code == Code::Extract || options.code == Code::Test ||
                   options.code == Code::List || options.code == Code::Scan;
  if (!whole_set) PrintBanner();
  switch (parsed.action) {
    case Action::ShowUsage:
      PrintUsage();
      break;
    case Action::Help:
      PrintUsage();
      PrintAddedUsage();
      break;
    case Action::Refused:
      PrintRemarks(parsed);
      Refuse(parsed, argv[1]);
    case Action::Run:
      PrintRemarks(parsed);
      for (const std::string& name : parsed.ignored) {
        PrintDetail(name.c_str(), ReasonText(Reason::IgnoredArgument));
      }
      EndRun(RunCode());
    case Action::Version:
      break;
  }
  EndRun(EXIT_DONE);
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();
  // An allocation that fails where a run does not catch it ends the run as
  // a failed write does: the files it was writing went as it unwound.
  try {
    Run(argc, argv);
  } catch (const std::bad_alloc&) {
    PrintOutOfMemory();
    EndRun(EXIT_FAILED);
  }
}
