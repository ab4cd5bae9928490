// The whole-set codes are not in this build yet: each says so, naming its
// code, and ends with the usage status; nothing is read or written.
#include "set_commands.h"

#include "messages.h"
#include "platform/platform.h"

namespace {

int NotInThisBuild(const char* code) {
  PrintDetail(code, ReasonText(Reason::NotInThisBuild));
  return EXIT_USAGE;
}

}  // namespace

int ExtractSet(const Options&) {
  return NotInThisBuild("x");
}

int TestSet(const Options&) {
  return NotInThisBuild("t");
}

int ListSet(const Options&) {
  return NotInThisBuild("l");
}
