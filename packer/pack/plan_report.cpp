// The dry run's report. Texts in French and English like the message table;
// 0x82 is "e" acute in code page 437.
#include "pack/plan_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "format/names.h"
#include "messages.h"
#include "platform/platform.h"
#include "set/volume.h"

namespace {

// Turns a finished packing plan into the text of the dry run, and a plan's failure into printed
// messages. PlanText walks the volumes and their entries in plan order, appending to one string
// that it returns without printing, while ReportPlanFailure prints directly. The wording comes
// from French and English pairs chosen by Form at each use, so both texts of a pair must take the
// same %s arguments in the same order.
struct PlanForms {
  const char* french;
  const char* english;
};

// %s: the volume's name, its size.
constexpr PlanForms VOLUME_LINE = {"%s : %s octets", "%s: %s bytes"};
// %s: the target size.
constexpr PlanForms OVERSIZED = {", plus grand que la cible de %s octets",
                                 ", larger than the target of %s bytes"};
// %s: the part's bytes, the file's; then the next volume.
constexpr PlanForms FIRST_PART = {"  (coup\x82 : les %s premiers octets sur %s ;",
                                  "  (split: the first %s of %s bytes;"};
// Closes the parenthesis FIRST_PART opened, so the two are always appended together.
constexpr PlanForms CONTINUES_IN = {" suite dans %s)", " the rest in %s)"};
// %s: the part's bytes, the file's.
constexpr PlanForms LAST_PART = {"  (coup\x82 : les %s derniers octets sur %s)",
                                 "  (split: the last %s of %s bytes)"};
// %s: volumes, bytes.
constexpr PlanForms TOTAL_LINE = {"%s volume(s), %s octets", "%s volume(s), %s bytes"};

const char* Form(const PlanForms& forms) {
  return english ? forms.english : forms.french;
}

// The forms take numbers as %s, so counts go in as text; the temporary string lives until the
// FormatText call using it has returned.
std::string Number(std::int64_t n) {
  return std::to_string(n);
}

// The entry's data bytes right-aligned, so that names line up.
std::string SizeColumn(std::int64_t n) {
  // The longest int64_t takes 20 characters, so with four blanks and the final zero 25 bytes are
  // enough; 1234 gives ten blanks, the digits, then two blanks.
  char column[32];
  (void)std::snprintf(column, sizeof column, "  %12" PRId64 "  ", n);
  return column;
}

}  // namespace

std::string PlanText(const PackPlan& plan, const std::string& base_name) {
  std::string text;
  std::int64_t total = 0;
  for (std::size_t v = 0; v < plan.volumes.size(); ++v) {
    const PlannedVolume& volume = plan.volumes[v];
    // Sums the volumes' own sizes, not the data bytes listed for their entries.
    total += volume.size;
    std::string file = HostToConsole(NumberedVolumeName(base_name, volume.number).c_str());
    text += FormatText(Form(VOLUME_LINE), file.c_str(), Number(volume.size).c_str());
    if (plan.Oversized(volume)) {
      text += FormatText(Form(OVERSIZED), Number(plan.capacity).c_str());
    }
    text += "\n";
    for (const PlannedEntry& entry : volume.entries) {
      std::string_view name = WithoutStoredMark(entry.name);
      text += SizeColumn(entry.length) + ShownRestoredPath(name);
      // A 1000-byte file with 600 bytes here reads "the first 600 of 1000 bytes"; its other entry,
      // with 400, reads "the last 400 of 1000 bytes".
      if (entry.continues) {
        text += FormatText(Form(FIRST_PART), Number(entry.length).c_str(),
                           Number(entry.file_length).c_str());
        // Relies on volumes being numbered consecutively.
        std::string next = HostToConsole(NumberedVolumeName(base_name, volume.number + 1).c_str());
        text += FormatText(Form(CONTINUES_IN), next.c_str());
      } else if (entry.continuation) {
        text += FormatText(Form(LAST_PART), Number(entry.length).c_str(),
                           Number(entry.file_length).c_str());
      }
      text += "\n";
    }
  }
  // A plan without volumes still gets this line, with 0 for both numbers.
  text +=
      FormatText(Form(TOTAL_LINE), Number(static_cast<std::int64_t>(plan.volumes.size())).c_str(),
                 Number(total).c_str());
  return text + "\n";
}

void ReportPlanFailure(const PlanFailure& failure) {
  const char* item = failure.item.c_str();
  switch (failure.problem) {
    case PlanProblem::None:
      break;
    case PlanProblem::NameTooLong:
      PrintMessage(Message::NameTooLong, HostText{item});
      break;
    case PlanProblem::NotRestorable:
      PrintMessage(Message::UnsafeName, HostText{item});
      break;
    // Only this case reads failure.error, as an errno value; Changed prints the same message with
    // a fixed reason.
    case PlanProblem::CannotRead:
      PrintMessage(Message::CannotRead, HostText{item}, std::strerror(failure.error));
      break;
    case PlanProblem::Changed:
      PrintMessage(Message::CannotRead, HostText{item}, ReasonText(Reason::ChangedDuringRun));
      break;
    case PlanProblem::OverEntryLimit:
      PrintMessage(Message::CannotWrite, HostText{item}, ReasonText(Reason::OverEntryLimit));
      break;
  }
}
