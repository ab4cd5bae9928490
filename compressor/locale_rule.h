// The locale rules both programs follow, on the values of the locale
// variables alone (no system call), so that one home holds them: the
// language of the messages, and the character set of the console when the
// locale named cannot be set.
#pragma once

// The language when the arguments name none: the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty decides; a value beginning
// with "en" gives English, any other (or none) French.
bool LocaleAsksForEnglish(const char* lc_all, const char* lc_messages, const char* lang);

// Whether the console takes UTF-8. When the locale could be set, its
// character set (codeset, as nl_langinfo gives it) decides. When it could
// not (a locale that is named but not installed), the name of the one that
// was asked for decides: the first of LC_ALL, LC_CTYPE and LANG that is set
// and not empty, UTF-8 when it names "UTF-8" or "utf8" in any case.
bool ConsoleTakesUtf8(bool locale_set, const char* codeset, const char* lc_all,
                      const char* lc_ctype, const char* lang);
