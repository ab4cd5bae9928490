// The locale rules shared by both programs.
#include "locale_rule.h"

#include <cstring>
#include <initializer_list>

namespace {

// The first value set and not empty, as setlocale reads them; null if none.
const char* FirstSet(const char* first, const char* second, const char* third) {
  for (const char* value : {first, second, third}) {
    if (value && *value) return value;
  }
  return nullptr;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether name holds word, ignoring ASCII case.
bool HoldsIgnoringCase(const char* name, const char* word) {
  const std::size_t n = std::strlen(word);
  for (const char* p = name; *p; ++p) {
    std::size_t i = 0;
    while (i < n && p[i] && Lower(p[i]) == word[i]) ++i;
    if (i == n) return true;
  }
  return false;
}

}  // namespace

bool LocaleAsksForEnglish(const char* lc_all, const char* lc_messages, const char* lang) {
  const char* value = FirstSet(lc_all, lc_messages, lang);
  return value && std::strncmp(value, "en", 2) == 0;
}

bool ConsoleTakesUtf8(bool locale_set, const char* codeset, const char* lc_all,
                      const char* lc_ctype, const char* lang) {
  if (locale_set) return codeset && std::strcmp(codeset, "UTF-8") == 0;
  const char* name = FirstSet(lc_all, lc_ctype, lang);
  return name && (HoldsIgnoringCase(name, "utf-8") || HoldsIgnoringCase(name, "utf8"));
}
