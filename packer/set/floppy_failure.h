// A failure of the floppy blocks (formats, images, the mtools they run) as
// a value: what it concerns and the reason from the message table, so that
// the caller decides where and when the detail line is shown.
#pragma once

#include <string>

#include "messages.h"

// A failure as a detail line will show it: the file or text it concerns
// and the reason, whose %s the arguments fill. Name and arguments are host
// strings (paths, a tool's complaint).
struct FloppyFailure {
  Reason reason = Reason::None;
  std::string name;
  std::string arg1;
  std::string arg2;

  explicit operator bool() const { return reason != Reason::None; }
};

// The reason in the current language with its %s filled, as code page 437
// bytes (the host arguments converted as HostToConsole does).
std::string FloppyReasonText(const FloppyFailure& failure);

// "kelvor: NAME: reason\n" in the current language, as code page 437 bytes.
std::string FloppyDetailLine(const FloppyFailure& failure);
