// JSON text: the string escapes, and the commas and brackets of an array of
// objects.
#include "restore/json_writer.h"

#include <cstdio>

namespace {

// The buffer takes six characters and the terminator, which holds as long as value fits four hex
// digits; the largest passed here is 0xDCFF.
void AppendEscape(std::string& out, unsigned value) {
  char escape[8];
  (void)std::snprintf(escape, sizeof escape, "\\u%04x", value);
  out += escape;
}

// The length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t SequenceLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so text must not be empty; AppendJsonString calls this only
  // while bytes remain.
  unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  // The size is compared first, so a sequence cut off by the end of the text gives 0 before its
  // missing bytes are read.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = SequenceLength(text.substr(i));
    if (length == 0) {
      AppendEscape(out, 0xDC00 | c);
      ++i;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      AppendEscape(out, c);
      ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      AppendEscape(out, static_cast<unsigned char>(text[i + 1]));  // U+0080 to U+009F
      i += 2;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  out += '"';
}

void JsonArrayWriter::BeginObject() {
  // The separator goes before an object, chosen by the flag and not by looking at text_, which
  // Take() may have emptied.
  text_ += first_object_ ? "\n{" : ",\n{";
  first_object_ = false;
  first_key_ = true;
}

void JsonArrayWriter::Key(std::string_view key) {
  if (!first_key_) text_ += ", ";
  first_key_ = false;
  AppendJsonString(text_, key);
  text_ += ": ";
}

void JsonArrayWriter::String(std::string_view key, std::string_view value) {
  Key(key);
  AppendJsonString(text_, value);
}

void JsonArrayWriter::Number(std::string_view key, std::int64_t value) {
  Key(key);
  text_ += std::to_string(value);
}

void JsonArrayWriter::NumberList(std::string_view key, std::span<const std::int64_t> values) {
  Key(key);
  text_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text_ += ", ";
    text_ += std::to_string(values[i]);
  }
  text_ += ']';
}

void JsonArrayWriter::StringList(std::string_view key, std::span<const std::string> values) {
  Key(key);
  text_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text_ += ", ";
    AppendJsonString(text_, values[i]);
  }
  text_ += ']';
}

void JsonArrayWriter::Bool(std::string_view key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
}

void JsonArrayWriter::EndObject() {
  text_ += '}';
}

void JsonArrayWriter::Finish() {
  // With no object begun the result is "[]" on one line.
  text_ += first_object_ ? "]\n" : "\n]\n";
}

std::string JsonArrayWriter::Take() {
  std::string taken;
  // Leaves text_ empty but the flags as they were, so the next object still gets its comma.
  taken.swap(text_);
  return taken;
}
