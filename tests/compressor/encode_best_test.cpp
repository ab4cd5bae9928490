// The optimal-parse encoder: its streams expand back through the library's
// decoder and the plain one, name only positions the greedy encoder may
// name, and cost exactly the fewest bits a brute-force parse finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec.h"
#include "e2e.h"
#include "plain_decode.h"

namespace {

using e2e::DataKind;

// What a stream is made of, read item by item: the bits it costs (9 a
// literal, 17 a reference) and whether every reference names a position
// the greedy encoder's trees hold at that point: one of the 4078 before
// the position coded, and none of the start's spaces before the last 18.
struct StreamItems {
  std::uint64_t bits = 0;
  bool positions_allowed = true;
};
StreamItems ReadItems(const std::string& stream) {
  StreamItems items;
  std::uint64_t coded = 4078;  // the position being coded, unwrapped
  std::size_t at = 0;
  while (at < stream.size()) {
    const unsigned flags = static_cast<unsigned char>(stream[at++]);
    for (int k = 0; k < 8 && at < stream.size(); ++k) {
      if ((flags >> k) & 1) {
        ++at;
        ++coded;
        items.bits += 9;
        continue;
      }
      const unsigned low = static_cast<unsigned char>(stream[at]);
      const unsigned high = static_cast<unsigned char>(stream[at + 1]);
      at += 2;
      const std::uint64_t position = low | ((high & 0xF0) << 4);
      const std::uint64_t back = (coded - position) & 4095;
      if (back == 0 || back > 4078 || coded - back < 4060) items.positions_allowed = false;
      coded += (high & 0x0F) + 3;
      items.bits += 17;
    }
  }
  return items;
}

// The fewest bits of any parse whose references name allowed positions,
// found by trying every allowed position at every input position.
std::uint64_t FewestBits(const std::string& input) {
  const std::size_t n = input.size();
  auto byte_at = [&](std::size_t unwrapped) -> unsigned char {
    return unwrapped < 4078 ? ' ' : static_cast<unsigned char>(input[unwrapped - 4078]);
  };
  std::vector<std::uint64_t> cost(n + 1, 0);
  for (std::size_t t = n; t-- > 0;) {
    const std::size_t coded = 4078 + t;
    const std::size_t cap = std::min<std::size_t>(18, n - t);
    std::size_t longest = 0;
    for (std::size_t from = std::max<std::size_t>(4060, coded - 4078); from < coded; ++from) {
      std::size_t length = 0;
      while (length < cap && byte_at(from + length) == byte_at(coded + length)) ++length;
      longest = std::max(longest, length);
    }
    cost[t] = cost[t + 1] + 9;
    for (std::size_t length = 3; length <= longest; ++length) {
      cost[t] = std::min(cost[t], cost[t + length] + 17);
    }
  }
  return cost[0];
}

std::string Greedy(const std::string& input) {
  return tosk::Compress(input);
}
std::string Best(const std::string& input) {
  return tosk::Compress(input, tosk::Parse::Best);
}

struct BestCase {
  const char* name;
  std::string input;
};
void PrintTo(const BestCase& c, std::ostream* os) {
  *os << c.name;
}

class BestSmall : public testing::TestWithParam<BestCase> {};

// Inputs short enough for the brute force, long enough to wrap the ring.
TEST_P(BestSmall, CostsTheFewestBitsAndExpandsBack) {
  const std::string& input = GetParam().input;
  const std::string stream = Best(input);
  EXPECT_EQ(tosk::Expand(stream), input);
  EXPECT_EQ(PlainDecode(stream), input);
  const StreamItems items = ReadItems(stream);
  EXPECT_TRUE(items.positions_allowed);
  EXPECT_EQ(items.bits, FewestBits(input));
  EXPECT_LE(stream.size(), Greedy(input).size());
}

INSTANTIATE_TEST_SUITE_P(
    Encode, BestSmall,
    testing::Values(BestCase{"Empty", ""}, BestCase{"OneByte", "A"},
                    BestCase{"EighteenSpaces", std::string(18, ' ')},
                    BestCase{"HundredBytesA", std::string(100, 'A')},
                    BestCase{"ZeroBytesPastTheStart", std::string(22, '\0')},
                    BestCase{"Text", e2e::MakeData(DataKind::Text, 9000, 3)},
                    BestCase{"Binary", e2e::MakeData(DataKind::Binary, 9000, 4)},
                    BestCase{"Runs", e2e::MakeData(DataKind::Runs, 9000, 5)},
                    BestCase{"Random", e2e::MakeData(DataKind::Random, 5000, 6)}),
    [](const testing::TestParamInfo<BestCase>& info) { return std::string(info.param.name); });

// At the second "ABCDEFGH" the greedy encoder takes "ABCD" and then
// "EFGH"; a literal A and then "BCDEFGH" is one reference fewer.
TEST(EncodeBest, BeatsTheLongestMatchFirst) {
  const std::string input = "ABCD.BCDEFGH.ABCDEFGH";
  EXPECT_EQ(ReadItems(Greedy(input)).bits, 10u * 9 + 3 * 17);
  EXPECT_EQ(ReadItems(Best(input)).bits, 11u * 9 + 2 * 17);
  EXPECT_EQ(tosk::Expand(Best(input)), input);
}

// Past one parse window (64 KB) the parse is decided window by window; the
// positions named must still be the greedy encoder's, and the stream whole.
TEST(EncodeBest, ManyWindowsExpandBack) {
  for (DataKind kind : {DataKind::Text, DataKind::Binary, DataKind::Runs, DataKind::Zeros}) {
    const std::string input = e2e::MakeData(kind, 300000, 7);
    const std::string stream = Best(input);
    EXPECT_EQ(PlainDecode(stream), input);
    tosk::Decoder decoder([](const unsigned char*, std::size_t) { return true; });
    decoder.Feed(stream.data(), stream.size());
    EXPECT_TRUE(decoder.Finish());
    EXPECT_EQ(decoder.produced(), input.size());
    EXPECT_TRUE(ReadItems(stream).positions_allowed);
    EXPECT_LE(stream.size(), Greedy(input).size());
  }
  const std::string text = e2e::MakeData(DataKind::Text, 300000, 8);
  EXPECT_LT(Best(text).size(), Greedy(text).size());
}

// One object runs many inputs, each from the start state, through the
// reader and writer callbacks in small pieces.
TEST(EncodeBest, ObjectReusedThroughCallbacks) {
  tosk::Encoder encoder(tosk::Parse::Best);
  for (std::size_t size : {std::size_t{70000}, std::size_t{10}, std::size_t{140000}}) {
    const std::string input = e2e::MakeData(DataKind::Text, size, static_cast<std::uint32_t>(size));
    std::size_t at = 0;
    std::string stream;
    const tosk::EncodeResult result = encoder.Encode(
        [&](unsigned char* buffer, std::size_t room) -> std::ptrdiff_t {
          const std::size_t n = std::min({room, input.size() - at, std::size_t{777}});
          std::copy_n(input.data() + at, n, buffer);
          at += n;
          return static_cast<std::ptrdiff_t>(n);
        },
        [&](const unsigned char* data, std::size_t n) {
          stream.append(reinterpret_cast<const char*>(data), n);
          return true;
        });
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.textsize, size);
    EXPECT_EQ(result.codesize, stream.size());
    EXPECT_EQ(stream, Best(input));
  }
}

TEST(EncodeBest, FailuresAreReported) {
  const std::string input = e2e::MakeData(DataKind::Text, 200000, 9);
  tosk::Encoder encoder(tosk::Parse::Best);
  int writes = 0;
  const tosk::EncodeResult refused = encoder.Encode(
      [&, at = std::size_t{0}](unsigned char* buffer, std::size_t room) mutable -> std::ptrdiff_t {
        const std::size_t n = std::min(room, input.size() - at);
        std::copy_n(input.data() + at, n, buffer);
        at += n;
        return static_cast<std::ptrdiff_t>(n);
      },
      [&](const unsigned char*, std::size_t) { return ++writes < 2; });
  EXPECT_TRUE(refused.write_failed);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(writes, 2);

  std::string stream;
  const tosk::EncodeResult unread = encoder.Encode(
      [calls = 0](unsigned char* buffer, std::size_t) mutable -> std::ptrdiff_t {
        if (calls++ > 0) return -1;
        std::fill_n(buffer, 5, 'x');
        return 5;
      },
      [&](const unsigned char* data, std::size_t n) {
        stream.append(reinterpret_cast<const char*>(data), n);
        return true;
      });
  EXPECT_TRUE(unread.read_failed);
  EXPECT_EQ(unread.textsize, 5u);
  EXPECT_EQ(tosk::Expand(stream), "xxxxx");
}

}  // namespace
