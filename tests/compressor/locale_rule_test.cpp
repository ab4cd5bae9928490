// The character set rule both programs follow: the locale's own when it
// could be set, else the one the name of the locale asked for says.
#include <gtest/gtest.h>

#include "locale_rule.h"

namespace {

TEST(LocaleRule, CharsetFromTheLocaleOrItsName) {
  struct Case {
    bool locale_set;
    const char* codeset;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  } cases[] = {
      // Set: the character set the locale has, whatever its name says.
      {true, "UTF-8", nullptr, nullptr, "C.UTF-8", true},
      {true, "ANSI_X3.4-1968", "C", nullptr, "en_US.UTF-8", false},
      {true, "ISO-8859-1", nullptr, nullptr, "fr_FR.UTF-8", false},
      {true, nullptr, nullptr, nullptr, nullptr, false},
      // Not installed: the first of LC_ALL, LC_CTYPE and LANG set and not
      // empty names it, in any spelling of UTF-8.
      {false, "ANSI_X3.4-1968", nullptr, nullptr, "en_GB.UTF-8", true},
      {false, "ANSI_X3.4-1968", nullptr, nullptr, "fr_FR.utf8", true},
      {false, "ANSI_X3.4-1968", nullptr, nullptr, "de_DE.Utf-8@euro", true},
      {false, "ANSI_X3.4-1968", nullptr, nullptr, "en_GB", false},
      {false, "ANSI_X3.4-1968", nullptr, nullptr, "en_GB.ISO-8859-15", false},
      {false, "ANSI_X3.4-1968", nullptr, nullptr, "en_GB.UTF-16", false},
      {false, "ANSI_X3.4-1968", "", "", "en_GB.UTF-8", true},
      {false, "ANSI_X3.4-1968", "xx_YY", nullptr, "en_GB.UTF-8", false},
      {false, "ANSI_X3.4-1968", nullptr, "xx_YY.UTF-8", "en_GB", true},
      {false, "ANSI_X3.4-1968", nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConsoleTakesUtf8(c.locale_set, c.codeset, c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << c.locale_set << " " << (c.lc_all ? c.lc_all : "-") << " "
        << (c.lc_ctype ? c.lc_ctype : "-") << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
