// Pattern matching through fnmatch(3) under the C locale; see glob_match.h.
#include "glob_match.h"

#include <fnmatch.h>
#include <locale.h>

// fnmatch with flags, under the C locale: bytes, whatever the user's.
static bool MatchInCLocale(const std::string& pattern, const std::string& name, int flags) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  locale_t previous = c_locale ? uselocale(c_locale) : nullptr;
  bool match = fnmatch(pattern.c_str(), name.c_str(), flags) == 0;
  if (previous) uselocale(previous);
  return match;
}

bool GlobMatchesIgnoringCase(const std::string& pattern, const std::string& name) {
  return MatchInCLocale(pattern, name, FNM_NOESCAPE | FNM_CASEFOLD | FNM_LEADING_DIR);
}

bool GlobMatchesPath(const std::string& pattern, const std::string& path) {
  return MatchInCLocale(pattern, path, 0);
}
