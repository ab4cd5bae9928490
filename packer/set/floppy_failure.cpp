// The texts of a floppy failure; see floppy_failure.h.
#include "set/floppy_failure.h"

#include "format/names.h"
#include "messages.h"
#include "platform/platform.h"

// Builds the message in two steps: FloppyReasonText converts both arguments and fills the reason's
// format with them, then FloppyDetailLine joins the result to the failure's name.
std::string FloppyReasonText(const FloppyFailure& failure) {
  return FormatText(ReasonText(failure.reason), HostToConsole(failure.arg1.c_str()).c_str(),
                    HostToConsole(failure.arg2.c_str()).c_str());
}

std::string FloppyDetailLine(const FloppyFailure& failure) {
  return DetailLine(failure.name.c_str(), FloppyReasonText(failure).c_str());
}
