// Code page 437 and UTF-8: each byte's character, the whole upper half
// against the C library's converter, and the way back.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "format/code_page.h"

namespace {

TEST(CodePage, Cp437ToUtf8) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x80, "Ç"}, {0x81, "ü"},      {0x82, "é"}, {0x85, "à"},  {0x9E, "₧"}, {0xA9, "⌐"},
      {0xB0, "░"}, {0xC5, "┼"},      {0xDB, "█"}, {0xE1, "ß"},  {0xE6, "µ"}, {0xF9, "∙"},
      {0xFE, "■"}, {0xFF, "\u00A0"}, {'A', "A"},  {'\n', "\n"},
  };
  for (const auto& c : cases) {
    char byte = static_cast<char>(c.byte);
    EXPECT_EQ(Cp437ToUtf8(&byte, 1), c.utf8) << static_cast<int>(c.byte);
  }
}

// The whole upper half against the C library's own table, where it has one.
TEST(CodePage, Cp437MatchesIconv) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter installed";
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8];
    char* in_p = in;
    char* out_p = out;
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<std::size_t>(-1));
    EXPECT_EQ(Cp437ToUtf8(in, 1), std::string(out, out_p)) << std::hex << b;
  }
  iconv_close(cd);
}

// Every character comes back as its byte; what has no code page 437 form,
// or is no UTF-8, becomes the given stand-in, one per character.
TEST(CodePage, Utf8ToCp437) {
  std::string all;
  for (int b = 1; b <= 0xFF; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp437(Cp437ToUtf8(all.data(), all.size()).c_str(), '?'), all);
  struct Case {
    const char* utf8;
    const char* cp437;
  } cases[] = {
      {"caf\xC3\xA9", "caf\x82"},   // é
      {"\xE2\x82\xAC!", "?!"},      // € has no form
      {"\xF0\x9F\x98\x80x", "?x"},  // four bytes: one character
      {"a\xC3", "a?"},              // cut short at the end
      {"\xC3(", "?("},              // a lead byte without its follower
      {"\x80\x80z", "?z"},          // followers without a lead: one stand-in
      {"\xC4\x80", "?"},            // a Latin letter outside the page
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8, '?'), c.cp437) << c.utf8;
}

}  // namespace
