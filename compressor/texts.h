// Every text tosk prints of its own, in French and English, as code page
// 437 bytes, and the rule that picks the language. The lines about a run
// ("Source      : ", "In : ...") and "??? NAME" have one form only.
#pragma once

enum class Text {
  Usage,             // the usage text (too few arguments, --help)
  HelpMore,          // the lines --help adds after the usage text
  UnknownCode,       // cause: a code other than e or d
  TextTooLong,       // cause: a text argument over 255 bytes
  SameFile,          // cause: the destination is the source itself
  InputOutputError,  // cause: a failure with no system error recorded
  UnknownLanguage,   // cause: --lang with a value other than en or fr
};

// Sets the language: English when english is true, else French.
void SetEnglish(bool english);
// The form of a text for the current language.
const char* TextOf(Text text);
