// A small JSON writer for listings that scripts read: one array of objects,
// each on its own line, keys in the order the caller gives them (so they
// stay the same from run to run), strings escaped per RFC 8259.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Appends text as a JSON string, quotes included. Text is taken as UTF-8;
// each byte that is not part of a well-formed UTF-8 sequence is written
// "\udcXX", XX being the byte, the form Python's "surrogateescape" gives
// host names: the output stays valid JSON and such a name maps back to its
// bytes (os.fsencode). Control characters (U+0000 to U+001F, U+007F and
// U+0080 to U+009F) are written "\u00XX", so that no terminal acts on them;
// the quote and the backslash as \" and \\.
void AppendJsonString(std::string& out, std::string_view text);

class JsonArrayWriter {
 public:
  JsonArrayWriter() : text_("[") {}

  void BeginObject();
  void String(std::string_view key, std::string_view value);
  void Number(std::string_view key, std::int64_t value);
  void NumberList(std::string_view key, std::span<const std::int64_t> values);
  void StringList(std::string_view key, std::span<const std::string> values);
  void Bool(std::string_view key, bool value);
  void EndObject();
  // Closes the array and the last line.
  void Finish();

  // The text so far, handed over and forgotten, so that a long listing is
  // written out as it goes.
  std::string Take();

 private:
  void Key(std::string_view key);

  std::string text_;
  bool first_object_ = true;
  bool first_key_ = true;
};
