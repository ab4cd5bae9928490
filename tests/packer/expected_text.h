// What kelvor prints, taken from its own message table in the current
// language, so that a test states which message it expects rather than
// copying the text.
#pragma once

#include <string>

#include "messages.h"

// A text with its %s filled in order, by the tests' own hand.
inline std::string Fill(std::string text, const std::string& arg1 = "",
                        const std::string& arg2 = "") {
  std::size_t from = 0;
  for (const std::string* arg : {&arg1, &arg2}) {
    std::size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, *arg);
    from = at + arg->size();
  }
  return text;
}

// A message of the table with its %s filled.
inline std::string Expected(Message message, const std::string& arg1 = "",
                            const std::string& arg2 = "") {
  return Fill(MessageText(message), arg1, arg2);
}

// The line printed before an entry is restored.
inline std::string UnpackingLine(const std::string& name) {
  return Expected(Message::Unpacking) + name + "\n";
}
