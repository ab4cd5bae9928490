// The JSON writer of listings: what Python's strict parser reads back from
// it for awkward names (quotes, control bytes, accents, bytes that are no
// UTF-8), and the documented escapes themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "e2e.h"
#include "restore/json_writer.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += DIGITS[c >> 4];
    hex += DIGITS[c & 0x0F];
  }
  return hex;
}

// Names as a listing may meet them, each with why it is here.
const std::vector<std::string> AWKWARD_NAMES = {
    "README.TXT",
    "SAY \"HI\".TXT",               // quotes
    "DATA\\OLD/MAP.DAT",            // a backslash
    std::string("NUL\0BYTE", 8),    // a zero byte
    "TAB\tNL\nCR\rESC\x1b[2J.TXT",  // control bytes a terminal acts on
    "DEL\x7f.TXT",                  // DEL
    "CSI\xc2\x9b"
    "31m.TXT",                       // U+009B, a C1 control on 8-bit terminals
    "CAF\xc3\xa9.TXT",               // an accent
    "\xe2\x94\x9c\xe2\x8c\x90.TXT",  // code page 437 box drawing, converted
    "\xf0\x9f\x92\xbe.IMG",          // four bytes: a floppy disk
    "LATIN1 CAF\xe9.TXT",            // a lone byte above 0x7F
    "\xff\xfe.TXT",                  // bytes that never start UTF-8
    "CUT\xe2\x82",                   // a sequence cut short at the end
    "CUT\xe2\x82X",                  // cut short in the middle
    "OVERLONG\xc0\xaf.TXT",          // an overlong "/"
    "SURROGATE\xed\xa0\x80.TXT",     // a surrogate encoded as UTF-8
    "BEYOND\xf4\x90\x80\x80.TXT",    // beyond U+10FFFF
    "\x80\x80",                      // continuation bytes alone
};

TEST(JsonWriter, ParsedByPythonStrictlyWithEveryNameMappingBackToItsBytes) {
  JsonArrayWriter writer;
  std::string output = writer.Take();  // taken piece by piece, as a listing is written
  std::string expected;
  for (std::size_t i = 0; i < AWKWARD_NAMES.size(); ++i) {
    std::vector<std::int64_t> volumes = {static_cast<std::int64_t>(i)};
    if (i % 3 == 0) volumes.push_back(static_cast<std::int64_t>(i) + 1);
    writer.BeginObject();
    writer.NumberList("volumes", volumes);
    writer.Number("offset", static_cast<std::int64_t>(i) * 4000000000LL);
    writer.String("name", AWKWARD_NAMES[i]);
    writer.EndObject();
    output += writer.Take();
    expected += "['volumes', 'offset', 'name'] [";
    for (std::size_t v = 0; v < volumes.size(); ++v) {
      expected += (v ? ", " : "") + std::to_string(volumes[v]);
    }
    expected += "] " + std::to_string(static_cast<std::int64_t>(i) * 4000000000LL) + " " +
                Hex(AWKWARD_NAMES[i]) + "\n";
  }
  writer.Finish();
  output += writer.Take();

  // json.load on bytes decodes them as strict UTF-8 and refuses raw
  // control characters inside strings.
  const char* script =
      "import json, sys\n"
      "for o in json.load(sys.stdin.buffer):\n"
      "    print(list(o), o['volumes'], o['offset'],\n"
      "          o['name'].encode('utf-8', 'surrogateescape').hex())\n";
  e2e::RunOptions options;
  options.input = output;
  e2e::RunResult run = e2e::Run({"/usr/bin/env", "python3", "-c", script}, options);
  ASSERT_EQ(run.status, 0) << run.err << output;
  EXPECT_EQ(run.out, expected);

  // Nothing a terminal acts on reaches the output raw.
  for (std::size_t i = 0; i < output.size(); ++i) {
    auto c = static_cast<unsigned char>(output[i]);
    EXPECT_TRUE(c >= 0x20 || c == '\n') << "byte " << i;
    EXPECT_NE(c, 0x7F) << "byte " << i;
    if (c == 0xC2 && i + 1 < output.size()) {
      EXPECT_GE(static_cast<unsigned char>(output[i + 1]), 0xA0) << "byte " << i;
    }
  }
}

TEST(JsonWriter, EmptyListingIsAnEmptyArray) {
  JsonArrayWriter writer;
  writer.Finish();
  std::string output = writer.Take();
  e2e::RunOptions options;
  options.input = output;
  e2e::RunResult run = e2e::Run(
      {"/usr/bin/env", "python3", "-c", "import json, sys; print(json.load(sys.stdin.buffer))"},
      options);
  ASSERT_EQ(run.status, 0) << run.err << output;
  EXPECT_EQ(run.out, "[]\n");
}

TEST(JsonWriter, DocumentedEscapes) {
  struct Case {
    std::string text;
    const char* json;
  } cases[] = {
      {"PLAIN.TXT", "\"PLAIN.TXT\""},
      {"A\"B\\C", "\"A\\\"B\\\\C\""},
      {std::string("\0\n\x1f\x7f", 4), "\"\\u0000\\u000a\\u001f\\u007f\""},
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "\"\\u0080\\u009b\\u009f\xc2\xa0\""},
      {"CAF\xc3\xa9", "\"CAF\xc3\xa9\""},
      {"\xf0\x9f\x92\xbe", "\"\xf0\x9f\x92\xbe\""},
      {"\xe9", "\"\\udce9\""},
      {"\xe2\x82", "\"\\udce2\\udc82\""},
      {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},
      {"\xc0\xaf", "\"\\udcc0\\udcaf\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, c.json) << Hex(c.text);
  }
}

}  // namespace
