// One item a packing run refuses or warns about, and why, as its detail
// line shows it.
#pragma once

#include <string>

struct ItemProblem {
  std::string item;    // the item as the script gives it (a host string)
  std::string reason;  // code page 437 text in the current language
};
