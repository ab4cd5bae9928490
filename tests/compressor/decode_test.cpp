// The decoder: the end-of-input rules, overlapping and wrapping references,
// a cross-check against a plain byte-at-a-time decoder, and the streaming
// object: pieces of any size, the verdict on how a stream ends, a writer
// that fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"
#include "e2e.h"
#include "plain_decode.h"
#include "ring.h"

namespace {

using namespace std::string_literals;

// One row of the Expand table. It has no field for an error, because a stream that breaks off
// still has to give the bytes of its complete items.
struct DecodeCase {
  const char* name;
  std::string stream;
  std::string expansion;
};
// GoogleTest picks this overload when it prints a parameter; without it a failure would show the
// struct as raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeTable : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, ExpandsExactly) {
  EXPECT_EQ(tosk::Expand(GetParam().stream), GetParam().expansion);
}

// Flag bits are read from the lowest up, 1 for a literal and 0 for a two-byte reference. In
// OverlappingReference the flag 0x01 announces the literal A, stored at ring position 0xFEE; EE FF
// then means position 0xFEE with length nibble 15, so 15 + 3 = 18 bytes are copied, nearly all of
// them just written by the same copy. Streams with zero bytes need the s suffix, or they would end
// at the first one. Flag bytes stand in their own quotes because a hex escape would swallow a
// following a, b or c.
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
    // Gives sizes from 958 (seed 21) to 19960 (seed 20). The data goes in uncompressed, since the
    // decoder has to cope with arbitrary bytes.
    std::size_t size = seed * 997 % 20000 + seed;
    std::string stream =
        e2e::MakeData(seed % 2 ? e2e::DataKind::Random : e2e::DataKind::Binary, size, seed);
    ASSERT_EQ(tosk::Expand(stream), PlainDecode(stream)) << "seed " << seed;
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
  // Call this before appending the item's own bytes, because every eighth call first appends a new
  // flag byte. That byte starts at zero, so a reference needs no bit set. Its place is kept as an
  // index because the string may move its buffer while growing.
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
      // The first pair, distance 1 and length 3, gets (1 + 3) % 8 = 4 literals, "aiqy", and its
      // reference repeats the y three times. Where the sum divides by 8, the reference directly
      // follows the one before.
      for (int k = 0; k < (distance + length) % 8; ++k) {
        next_item(true);
        stream += static_cast<char>('a' + (produced * 7 + k) % 26);
        ++produced;
      }
      next_item(false);
      // Output byte n lies at RING_START + n, wrapped by the mask, which needs a power of two as
      // ring size. After the first four literals, distance 1 gives 0xFEE + 4 - 1 = 0xFF1, written
      // as F1 F0.
      unsigned pos = static_cast<unsigned>(RING_START + produced - distance) & (RING_SIZE - 1);
      stream += static_cast<char>(pos & 0xFF);
      stream += static_cast<char>(((pos >> 4) & 0xF0) | (length - MATCH_THRESHOLD - 1));
      produced += static_cast<std::size_t>(length);
    }
  }
  std::string out = tosk::Expand(stream);
  // Checks the size against the test's own sum as well, so that a badly built stream can't pass
  // just because both decoders agree on it.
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
      // The low nibble runs through 0 to 15, so lengths vary from 3 to 18.
      stream += static_cast<char>(((pos >> 4) & 0xF0) | ((g + k) & 0x0F));
    }
  }
  stream += "\x01\x41\x00"s;  // a tail that ends inside a reference
  std::string out = tosk::Expand(stream);
  // Sixteen groups in a row use each length eight times, 8 * 168 = 1344 bytes; 1250 such rounds
  // give 1680000 bytes, well past the bound.
  EXPECT_GT(out.size(), 1000000u);
  EXPECT_EQ(out, PlainDecode(stream));
}

TEST(Decode, EveryTruncationOfAStreamIsAPrefixOfItsExpansion) {
  std::string data = e2e::MakeData(e2e::DataKind::Text, 3000, 7);
  std::string stream = tosk::Compress(data);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    std::string part = stream.substr(0, cut);
    std::string out = tosk::Expand(part);
    ASSERT_EQ(out, PlainDecode(part)) << "cut " << cut;
    // If out were longer than data, substr would stop at the end of data and the comparison would
    // fail.
    ASSERT_EQ(out, data.substr(0, out.size())) << "cut " << cut;
  }
}

// A decoder that gathers its output.
struct Collecting {
  std::string out;
  int writes = 0;
  // Number of writes to accept before refusing; a negative value accepts all. Refused writes are
  // not counted in writes.
  int refuse_from_write = -1;
  // The callback holds this, so a Collecting must stay where it was built: a copy's decoder would
  // still write into the first object.
  tosk::Decoder decoder{[this](const unsigned char* data, std::size_t size) {
    if (refuse_from_write >= 0 && writes >= refuse_from_write) return false;
    ++writes;
    out.append(reinterpret_cast<const char*>(data), size);
    return true;
  }};
  // Feeds stream in pieces of the given sizes, in turn, then the rest.
  bool FeedInPieces(const std::string& stream, const std::vector<std::size_t>& sizes) {
    std::size_t at = 0;
    for (std::size_t k = 0; at < stream.size(); ++k) {
      // The sizes repeat in a cycle and the last piece is cut to what is left. The list must not
      // be empty or all zeros, or the loop could not advance.
      const std::size_t n = std::min(sizes[k % sizes.size()], stream.size() - at);
      if (!decoder.Feed(stream.data() + at, n)) return false;
      at += n;
    }
    return true;
  }
};

// Pieces cut groups anywhere, so groups wait for their last bytes, and the
// whole-group path starts and stops at every offset.
TEST(Decoder, PiecesOfAnySizeExpandAsOneStream) {
  const std::string streams[] = {
      tosk::Compress(e2e::MakeData(e2e::DataKind::Text, 400000, 3)),
      e2e::MakeData(e2e::DataKind::Random, 300001, 4),
      tosk::Compress(e2e::MakeData(e2e::DataKind::Runs, 50000, 5)) + "\x01\x41\x00"s,
  };
  // A group of eight references takes 1 + 8 * 2 = 17 bytes, so 16, 17, 33 and 34 end just before
  // or on the edge of one or two such groups.
  const std::vector<std::vector<std::size_t>> cuts = {
      {1}, {2}, {3}, {16}, {17}, {33}, {34}, {1, 31, 5, 17, 2}, {65536}, {1000000}};
  for (const std::string& stream : streams) {
    const std::string expected = PlainDecode(stream);
    // The verdict is computed because it isn't known beforehand: random bytes may end anywhere,
    // and the appended tail may fall into an unfinished last group.
    const PlainEnd end = PlainStreamEnd(stream);
    for (const auto& sizes : cuts) {
      Collecting c;
      ASSERT_TRUE(c.FeedInPieces(stream, sizes));
      EXPECT_EQ(c.decoder.Finish(), end.fault == 0);
      ASSERT_EQ(c.out, expected) << "first piece " << sizes[0];
      EXPECT_EQ(c.decoder.produced(), expected.size());
      EXPECT_EQ(c.decoder.consumed(), stream.size());
      // PlainEnd numbers its faults as StreamFault does, with 0 for none; the two must stay in
      // step.
      EXPECT_EQ(static_cast<int>(c.decoder.fault()), end.fault);
      EXPECT_EQ(c.decoder.fault_offset(), end.offset);
    }
  }
}

struct EndCase {
  const char* name;
  std::string stream;
  tosk::StreamFault fault;
  // Where the faulty group's flag byte lies, not where the bytes run out; 0 when there is no
  // fault.
  std::uint64_t offset;
  std::string expansion;
};
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class StreamEndTable : public testing::TestWithParam<EndCase> {};

// Fed whole and byte by byte: the same verdict, offset and output.
TEST_P(StreamEndTable, JudgesTheEnd) {
  const EndCase& c = GetParam();
  // The first size exceeds the stream, so all of it goes in at once. For the empty stream Feed is
  // not called at all, and Finish judges an untouched decoder.
  for (std::size_t piece : {c.stream.size() + 1, std::size_t{1}}) {
    Collecting d;
    d.FeedInPieces(c.stream, {piece});
    EXPECT_EQ(d.decoder.Finish(), c.fault == tosk::StreamFault::None);
    EXPECT_EQ(d.decoder.fault(), c.fault);
    EXPECT_EQ(d.decoder.fault_offset(), c.offset);
    EXPECT_EQ(d.out, c.expansion);
    EXPECT_EQ(d.out, PlainDecode(c.stream));
  }
}

using tosk::StreamFault;
const std::string EIGHT_LITERALS =
    "\xFF"
    "abcdefgh";
// Zero bits after the last byte count as padding, but a one bit there promises a literal. So 0x07
// with three literals ends well, while 0x81 with one lacks the literal of bit 7, and that
// outweighs the absent references before it. EIGHT_LITERALS fills 9 bytes, hence offset 9 for
// faults in the second group.
INSTANTIATE_TEST_SUITE_P(
    Decoder, StreamEndTable,
    testing::Values(EndCase{"Empty", "", StreamFault::None, 0, ""},
                    EndCase{"WholeGroupOfEight", EIGHT_LITERALS, StreamFault::None, 0, "abcdefgh"},
                    EndCase{"ShortLastGroupWithZeroBits", EIGHT_LITERALS + "\x07xyz",
                            StreamFault::None, 0, "abcdefghxyz"},
                    EndCase{"LastItemAReference", "\x01\x41\xEE\xFF", StreamFault::None, 0,
                            std::string(19, 'A')},
                    EndCase{"LoneFlagByte", "\x01", StreamFault::LoneFlagByte, 0, ""},
                    EndCase{"LoneZeroFlagByte", EIGHT_LITERALS + "\x00"s, StreamFault::LoneFlagByte,
                            9, "abcdefgh"},
                    EndCase{"CutReference", EIGHT_LITERALS + "\x01\x41\x00"s,
                            StreamFault::CutReference, 9, "abcdefghA"},
                    EndCase{"CutFirstReference", "\x00\x00"s, StreamFault::CutReference, 0, ""},
                    EndCase{"MissingLiteral",
                            "\x0F"
                            "abc",
                            StreamFault::MissingLiteral, 0, "abc"},
                    EndCase{"MissingLiteralAfterMissingReference", EIGHT_LITERALS + "\x81z",
                            StreamFault::MissingLiteral, 9, "abcdefghz"}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(Decoder, FailingWriterStopsFeedingAndFinishing) {
  const std::string stream = tosk::Compress(e2e::MakeData(e2e::DataKind::Text, 2000000, 6));
  Collecting c;
  // The first write is accepted and the second refused, so the input must be long enough for the
  // decoder to write twice while being fed.
  c.refuse_from_write = 1;
  EXPECT_FALSE(c.FeedInPieces(stream, {4096}));
  EXPECT_TRUE(c.decoder.write_failed());
  EXPECT_FALSE(c.decoder.Finish());
  EXPECT_EQ(c.writes, 1);
  EXPECT_EQ(c.out, tosk::Expand(stream).substr(0, c.out.size()));
}

TEST(Decoder, ResetStartsANewStream) {
  Collecting c;
  c.FeedInPieces("\x01\x41\x00"s, {1});
  EXPECT_FALSE(c.decoder.Finish());
  // Clears the fault and the counters along with the ring; the gathered output belongs to
  // Collecting and is emptied separately.
  c.decoder.Reset();
  c.out.clear();
  // References to the ring's start state: spaces and zero bytes again.
  const std::string stream = "\x00\x00\x0F\xEE\xFF"s;
  c.FeedInPieces(stream, {2});
  EXPECT_TRUE(c.decoder.Finish());
  EXPECT_EQ(c.out, PlainDecode(stream));
  // Two references of 18 bytes each; the A of the stream before Reset is not counted.
  EXPECT_EQ(c.decoder.produced(), 36u);
  EXPECT_EQ(c.decoder.fault(), tosk::StreamFault::None);
}

}  // namespace
