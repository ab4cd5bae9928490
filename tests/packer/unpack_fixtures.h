// Small volumes made by the unpacking tests themselves: entries written
// byte by byte (header word, name, length, data), so that whole, split,
// hostile and damaged volumes can be crafted exactly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "messages.h"
#include "volume.h"

namespace unpack_fixtures {

inline std::string Word(std::uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

inline std::string Long(std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(bits >> (8 * i) & 0xFF);
  return out;
}

// One entry as the packer writes it: N counts the terminator.
inline std::string MakeEntry(const std::string& name, const std::string& data,
                             std::uint16_t flags = 0) {
  return Word(static_cast<std::uint16_t>((name.size() + 1) | flags)) + name + std::string(1, '\0') +
         Long(static_cast<std::int32_t>(data.size())) + data;
}

// A message of the table for the current language with its %s filled.
inline std::string Expected(Message message, const std::string& arg1 = "",
                            const std::string& arg2 = "") {
  std::string text = MessageText(message);
  for (const std::string* arg : {&arg1, &arg2}) {
    std::size_t at = text.find("%s");
    if (at == std::string::npos) break;
    text.replace(at, 2, *arg);
  }
  return text;
}

// The line printed before an entry is restored.
inline std::string UnpackingLine(const std::string& name) {
  return Expected(Message::Unpacking) + name + "\n";
}

}  // namespace unpack_fixtures
