// The encoder object: exact streams and reported sizes for short inputs,
// agreement with the plain byte-by-byte encoder, round trips, callbacks
// that fail, and objects reused and run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <thread>
#include <vector>

#include "codec.h"
#include "e2e.h"
#include "plain_encoder.h"
#include "ring.h"

namespace {

using namespace std::string_literals;

struct EncodeCase {
  const char* name;
  std::string input;
  std::string stream;
};
void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

class EncodeTable : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, WritesExactStream) {
  EXPECT_EQ(tosk::Compress(GetParam().input), GetParam().stream);
  EXPECT_EQ(tosk::Expand(GetParam().stream), GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(
    Encode, EncodeTable,
    testing::Values(
        EncodeCase{"Empty", "", ""}, EncodeCase{"OneByte", "A", "\x01\x41"},
        // Zero bytes past the start position decide the last reference.
        EncodeCase{"TwentyTwoZeroBytes", std::string(22, '\0'), "\x01\x00\xEE\xFF\xFF\xF0"s},
        // The spaces before the start position are already in the trees.
        EncodeCase{"EighteenSpaces", std::string(18, ' '), "\x00\xDC\xFF"s},
        EncodeCase{"TwentyBytesA", std::string(20, 'A'), "\x05\x41\xEE\xFF\x41"},
        // One literal, five references of 18 one position back, then one of 9
        // to position 64 while position 73 is coded.
        EncodeCase{"HundredBytesA", std::string(100, 'A'),
                   "\x01\x41\xEE\xFF\x00\x0F\x12\x0F\x24\x0F\x36\x0F\x40\x06"s},
        // A run of n = 1 + 18k + m with m < 3 ends with m literals.
        EncodeCase{"RunEndingInTwoLiterals", std::string(21, 'B'), "\x0D\x42\xEE\xFF\x42\x42"},
        // Two bytes that match only twice: literals.
        EncodeCase{"ShortMatchesAreLiterals", "abab",
                   "\x0F"
                   "abab"}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// Runs an encoder on memory and keeps what it reports.
struct Reported {
  std::string stream;
  tosk::EncodeResult result;
  std::vector<std::uint32_t> progress;
};
Reported EncodeWithReport(tosk::Encoder& encoder, const std::string& input) {
  Reported run;
  run.result = encoder.Encode(input, run.stream,
                              [&run](std::uint32_t textsize) { run.progress.push_back(textsize); });
  return run;
}

TEST(Encode, ReportsNothingForEmptyInput) {
  tosk::Encoder encoder;
  Reported run = EncodeWithReport(encoder, "");
  EXPECT_EQ(run.stream, "");
  EXPECT_TRUE(run.progress.empty());
  EXPECT_EQ(run.result.textsize, 0u);
  EXPECT_EQ(run.result.codesize, 0u);
  EXPECT_TRUE(run.result.ok());
}

TEST(Encode, ReportsProgressAndSizes) {
  tosk::Encoder encoder;
  Reported run = EncodeWithReport(encoder, "A");
  EXPECT_EQ(run.progress, std::vector<std::uint32_t>{1});
  EXPECT_EQ(run.result.textsize, 1u);
  EXPECT_EQ(run.result.codesize, 2u);
  EXPECT_EQ(tosk::ProgressLine(1) + tosk::SizeLines(1, 2),
            "           1\rIn : 1 bytes\nOut: 2 bytes\nOut/In: 2.000\n");
}

TEST(Encode, ReportsProgressEachKilobyte) {
  std::string data = e2e::MakeData(e2e::DataKind::Random, 5000, 3);
  tosk::Encoder encoder;
  Reported run = EncodeWithReport(encoder, data);
  // After the first item (the 18 bytes read ahead and the one coded), then
  // once past each of 1024, 2048, 3072 and 4096.
  ASSERT_EQ(run.progress.size(), 5u);
  EXPECT_EQ(run.progress[0], 19u);
  for (std::size_t k = 1; k < run.progress.size(); ++k) {
    EXPECT_GT(run.progress[k], 1024 * k);
    EXPECT_LE(run.progress[k], 1024 * k + MATCH_MAX);
  }
  EXPECT_EQ(run.result.textsize, 5000u);
  EXPECT_EQ(run.result.codesize, run.stream.size());
}

// The word-at-a-time comparison must choose exactly what the byte-by-byte
// one chooses, ties and all.
TEST(Encode, AgreesWithPlainByteByByteTrees) {
  using e2e::DataKind;
  struct Input {
    DataKind kind;
    std::size_t size;
  };
  const Input inputs[] = {{DataKind::Text, 70000},  {DataKind::Binary, 70000},
                          {DataKind::Runs, 70000},  {DataKind::Random, 20000},
                          {DataKind::Zeros, 10000}, {DataKind::Text, 4095},
                          {DataKind::Binary, 4113}, {DataKind::Runs, 4078}};
  std::uint32_t seed = 11;
  for (const Input& input : inputs) {
    std::string data = e2e::MakeData(input.kind, input.size, seed++);
    ASSERT_EQ(tosk::Compress(data), PlainEncode(data)) << "kind " << static_cast<int>(input.kind);
  }
  // Bytes from a tiny alphabet share long prefixes, so comparisons end at
  // every byte index 1..17 and at the high bytes of each word.
  for (std::uint32_t seed2 = 1; seed2 <= 6; ++seed2) {
    std::string data = e2e::MakeData(DataKind::Random, 30000, seed2);
    for (char& ch : data)
      ch = (ch & 0x40) ? static_cast<char>(0xFF) : static_cast<char>(0x7F + (ch & 1));
    ASSERT_EQ(tosk::Compress(data), PlainEncode(data)) << "seed " << seed2;
  }
  // Copies that go on well past a whole reference, so the inserts to the
  // end of each reference are placed from its source; and the same input
  // cut at every point of its last items, so the end of the input falls
  // between two searches made side by side.
  const std::string base = e2e::MakeData(DataKind::Text, 3000, 5);
  const std::string copies =
      base + base.substr(100, 2000) + base + base.substr(7, 1500) + "x" + base;
  for (std::size_t cut = copies.size() - 40; cut <= copies.size(); ++cut) {
    const std::string data = copies.substr(0, cut);
    ASSERT_EQ(tosk::Compress(data), PlainEncode(data)) << "cut at " << cut;
  }
}

// A reader that hands out a few bytes at a time, and can fail at a given
// offset; a writer that can refuse after a given number of calls.
struct Pipes {
  std::string input;
  std::size_t at = 0;
  std::size_t step = 1;
  std::size_t fail_read_at = std::string::npos;
  std::string output;
  int writes = 0;
  int refuse_from_write = -1;

  tosk::Reader Reader() {
    return [this](unsigned char* buffer, std::size_t size) -> std::ptrdiff_t {
      if (at >= fail_read_at) return -1;
      std::size_t n = std::min({size, step, input.size() - at, fail_read_at - at});
      std::copy_n(input.data() + at, n, buffer);
      at += n;
      step = step % 97 + 1;
      return static_cast<std::ptrdiff_t>(n);
    };
  }
  tosk::Writer Writer() {
    return [this](const unsigned char* data, std::size_t size) {
      if (refuse_from_write >= 0 && writes >= refuse_from_write) return false;
      ++writes;
      output.append(reinterpret_cast<const char*>(data), size);
      return true;
    };
  }
};

TEST(Encode, CallbacksInSmallPiecesGiveTheMemoryStream) {
  Pipes pipes;
  pipes.input = e2e::MakeData(e2e::DataKind::Text, 200000, 4);
  tosk::Encoder encoder;
  tosk::EncodeResult result = encoder.Encode(pipes.Reader(), pipes.Writer());
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.textsize, pipes.input.size());
  EXPECT_EQ(pipes.output, tosk::Compress(pipes.input));
  EXPECT_EQ(result.codesize, pipes.output.size());
}

TEST(Encode, ReadErrorEndsTheInputAndIsReported) {
  Pipes pipes;
  pipes.input = e2e::MakeData(e2e::DataKind::Binary, 100000, 5);
  pipes.fail_read_at = 60000;
  tosk::Encoder encoder;
  tosk::EncodeResult result = encoder.Encode(pipes.Reader(), pipes.Writer());
  EXPECT_TRUE(result.read_failed);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.textsize, 60000u);
  EXPECT_EQ(pipes.output, tosk::Compress(pipes.input.substr(0, 60000)));
}

TEST(Encode, WriteFailureStopsTheRun) {
  Pipes pipes;
  pipes.input = e2e::MakeData(e2e::DataKind::Random, 300000, 6);
  pipes.refuse_from_write = 1;
  tosk::Encoder encoder;
  tosk::EncodeResult result = encoder.Encode(pipes.Reader(), pipes.Writer());
  EXPECT_TRUE(result.write_failed);
  EXPECT_FALSE(result.ok());
  // One block went out; the run stopped at the next full block, long before
  // the end of the input.
  EXPECT_EQ(pipes.writes, 1);
  EXPECT_LT(pipes.at, pipes.input.size());
  EXPECT_EQ(pipes.output, tosk::Compress(pipes.input).substr(0, pipes.output.size()));
}

// Each run starts from the start state, whatever the runs before left in
// the ring and the trees: 22 zero bytes depend on the zero bytes past the
// start position.
TEST(Encode, ReusedObjectStartsEachRunAfresh) {
  tosk::Encoder encoder;
  std::string long_run;
  encoder.Encode(e2e::MakeData(e2e::DataKind::Text, 100000, 8), long_run);
  for (const std::string& input :
       {std::string(22, '\0'), std::string("A"), e2e::MakeData(e2e::DataKind::Runs, 5000, 9)}) {
    std::string stream;
    tosk::EncodeResult result = encoder.Encode(input, stream);
    EXPECT_EQ(stream, PlainEncode(input));
    EXPECT_EQ(result.textsize, input.size());
    EXPECT_EQ(result.codesize, stream.size());
  }
}

// Objects share nothing: encoders on several threads at once write what one
// encoder writes alone.
TEST(Encode, ObjectsRunSideBySideOnThreads) {
  std::vector<std::string> inputs;
  std::vector<std::string> expected;
  for (std::uint32_t k = 0; k < 4; ++k) {
    inputs.push_back(e2e::MakeData(k % 2 ? e2e::DataKind::Binary : e2e::DataKind::Text,
                                   150000 + k * 1000, 20 + k));
    expected.push_back(tosk::Compress(inputs.back()));
  }
  // Thread k encodes input k, k+1 and k+2 in turn with one object.
  constexpr std::size_t ROUNDS = 3;
  std::vector<std::vector<std::string>> got(inputs.size(), std::vector<std::string>(ROUNDS));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    threads.emplace_back([&, k] {
      tosk::Encoder encoder;
      for (std::size_t round = 0; round < ROUNDS; ++round) {
        encoder.Encode(inputs[(k + round) % inputs.size()], got[k][round]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    for (std::size_t round = 0; round < ROUNDS; ++round) {
      EXPECT_EQ(got[k][round], expected[(k + round) % inputs.size()]) << k << " " << round;
    }
  }
}
struct RoundTrip {
  const char* name;
  e2e::DataKind kind;
  std::size_t size;
};
void PrintTo(const RoundTrip& c, std::ostream* os) {
  *os << c.name;
}

class RoundTripTable : public testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTable, ExpandsToTheInput) {
  std::string data = e2e::MakeData(GetParam().kind, GetParam().size, 9);
  std::string stream = tosk::Compress(data);
  ASSERT_EQ(tosk::Expand(stream), data);
  if (GetParam().kind != e2e::DataKind::Random && data.size() > 1000) {
    EXPECT_LT(stream.size(), data.size());
  }
}

using e2e::DataKind;
INSTANTIATE_TEST_SUITE_P(
    RoundTrip, RoundTripTable,
    testing::Values(
        RoundTrip{"Empty", DataKind::Text, 0}, RoundTrip{"OneByte", DataKind::Random, 1},
        RoundTrip{"Seventeen", DataKind::Runs, 17}, RoundTrip{"Eighteen", DataKind::Random, 18},
        RoundTrip{"Nineteen", DataKind::Zeros, 19}, RoundTrip{"ThirtySix", DataKind::Text, 36},
        RoundTrip{"ThirtySeven", DataKind::Runs, 37},
        RoundTrip{"RingMinusOne", DataKind::Text, 4095}, RoundTrip{"Ring", DataKind::Binary, 4096},
        RoundTrip{"RingPlusOne", DataKind::Runs, 4097},
        RoundTrip{"RingPlusMirror", DataKind::Text, 4113},
        RoundTrip{"Runs", DataKind::Runs, 100000}, RoundTrip{"Random", DataKind::Random, 100000},
        RoundTrip{"Text", DataKind::Text, 300000}, RoundTrip{"Binary", DataKind::Binary, 300000},
        RoundTrip{"SeveralMegabytes", DataKind::Binary, 5 << 20}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(Encode, RoundTripAllByteValuesAndBoundarySizes) {
  std::string all;
  for (int i = 0; i < 4 * 256; ++i) all += static_cast<char>(i * 7 & 0xFF);
  for (std::size_t size : {1u, 2u, 3u, 17u, 18u, 19u, 35u, 36u, 255u, 256u, 1023u, 1024u}) {
    std::string data = all.substr(0, size);
    ASSERT_EQ(tosk::Expand(tosk::Compress(data)), data) << size;
  }
}

}  // namespace
