// The decoder on memory: the end-of-input rules, overlapping and wrapping
// references, and a cross-check against a plain byte-at-a-time decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "e2e.h"
#include "plain_decode.h"
#include "tosk_internal.h"

namespace {

using namespace std::string_literals;

struct DecodeCase {
  const char* name;
  std::string stream;
  std::string expansion;
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, ExpandsExactly) {
  EXPECT_EQ(DecodeBuffer(GetParam().stream), GetParam().expansion);
}

INSTANTIATE_TEST_SUITE_P(
    Decode, DecodeTable,
    testing::Values(
        DecodeCase{"Empty", "", ""}, DecodeCase{"OneLiteral", "\x01\x41", "A"},
        DecodeCase{"EighteenSpacesFromPositionZero", "\x00\x00\x0F"s, std::string(18, ' ')},
        DecodeCase{"OverlappingReference", "\x01\x41\xEE\xFF", std::string(19, 'A')},
        DecodeCase{"EndBetweenReferenceBytes", "\x01\x41\x00"s, "A"},
        DecodeCase{"FlagByteOnly", "\x01", ""},
        DecodeCase{"ReferenceWrapsPastRingEnd", "\x00\xFF\xF0"s, "\x00  "s},
        DecodeCase{"ReferenceToUnwrittenPositions", "\x00\xEE\xFF"s, std::string(18, '\0')},
        DecodeCase{"ByteFFIsOrdinaryData", "\x03\xFF\xFF", "\xFF\xFF"},
        DecodeCase{"EndAfterFirstReferenceByte", "\x00\x00"s, ""},
        DecodeCase{"MissingItemsOfLastGroup",
                   "\x07"
                   "abc",
                   "abc"},
        DecodeCase{"SecondFlagByteRead",
                   "\xFF"
                   "abcdefgh"
                   "\x01"
                   "i",
                   "abcdefghi"},
        DecodeCase{"EndBeforeSecondFlagByte",
                   "\xFF"
                   "abcdefgh",
                   "abcdefgh"},
        DecodeCase{"ShortestReferenceToSpaces", "\x00\x00\x00"s, "   "}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Streams long enough to use the decoder's whole-group path, its window
// hand-overs and the careful tail, compared with the plain decoder.
TEST(Decode, AgreesWithPlainDecoderOnArbitraryStreams) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    std::size_t size = seed * 997 % 20000 + seed;
    std::string stream =
        e2e::MakeData(seed % 2 ? e2e::DataKind::Random : e2e::DataKind::Binary, size, seed);
    ASSERT_EQ(DecodeBuffer(stream), PlainDecode(stream)) << "seed " << seed;
  }
}

// Every distance from 1 to 24 with every length, each reference behind a
// run of 0..7 literals: the close overlaps and the literal runs of the
// whole-group path, compared with the plain decoder.
TEST(Decode, EveryShortDistanceAndLengthAfterLiteralRuns) {
  std::string stream;
  std::size_t produced = 0;
  int item = 0;
  std::size_t flag_at = 0;
  auto next_item = [&](bool literal) {
    if (item % 8 == 0) {
      flag_at = stream.size();
      stream += '\0';
    }
    if (literal) stream[flag_at] = static_cast<char>(stream[flag_at] | (1 << (item % 8)));
    ++item;
  };
  for (int distance = 1; distance <= 24; ++distance) {
    for (int length = MATCH_THRESHOLD + 1; length <= MATCH_MAX; ++length) {
      for (int k = 0; k < (distance + length) % 8; ++k) {
        next_item(true);
        stream += static_cast<char>('a' + (produced * 7 + k) % 26);
        ++produced;
      }
      next_item(false);
      unsigned pos = static_cast<unsigned>(RING_START + produced - distance) & (RING_SIZE - 1);
      stream += static_cast<char>(pos & 0xFF);
      stream += static_cast<char>(((pos >> 4) & 0xF0) | (length - MATCH_THRESHOLD - 1));
      produced += static_cast<std::size_t>(length);
    }
  }
  std::string out = DecodeBuffer(stream);
  EXPECT_EQ(out.size(), produced);
  EXPECT_EQ(out, PlainDecode(stream));
}

TEST(Decode, LongOutputAcrossWindowHandOvers) {
  // Flag bytes of all references: every group expands 8 * 18 bytes.
  std::string stream;
  for (int g = 0; g < 20000; ++g) {
    stream += '\0';
    for (int k = 0; k < 8; ++k) {
      unsigned pos = (g * 131 + k * 977) & 4095;
      stream += static_cast<char>(pos & 0xFF);
      stream += static_cast<char>(((pos >> 4) & 0xF0) | ((g + k) & 0x0F));
    }
  }
  stream += "\x01\x41\x00"s;  // a tail that ends inside a reference
  std::string out = DecodeBuffer(stream);
  EXPECT_GT(out.size(), 1000000u);
  EXPECT_EQ(out, PlainDecode(stream));
}

TEST(Decode, EveryTruncationOfAStreamIsAPrefixOfItsExpansion) {
  std::string data = e2e::MakeData(e2e::DataKind::Text, 3000, 7);
  std::string stream = EncodeBuffer(data);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    std::string part = stream.substr(0, cut);
    std::string out = DecodeBuffer(part);
    ASSERT_EQ(out, PlainDecode(part)) << "cut " << cut;
    ASSERT_EQ(out, data.substr(0, out.size())) << "cut " << cut;
  }
}

}  // namespace
