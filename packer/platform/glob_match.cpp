// Pattern matching through fnmatch(3) under the C locale; see glob_match.h.
#include "glob_match.h"

#include <fnmatch.h>
#include <locale.h>

bool GlobMatchesIgnoringCase(const std::string& pattern, const std::string& name) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  locale_t previous = c_locale ? uselocale(c_locale) : nullptr;
  bool match =
      fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD | FNM_LEADING_DIR) == 0;
  if (previous) uselocale(previous);
  return match;
}
