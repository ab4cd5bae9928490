// The encoder on memory: exact streams and console lines for short inputs,
// an independent byte-by-byte implementation of the same tree algorithm to
// check the word-at-a-time comparison against, and round trips.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "console.h"
#include "e2e.h"
#include "tosk_internal.h"

namespace {

using namespace std::string_literals;

// Everything the encoder prints, captured.
std::string console_text;
void Capture(const char* data, std::size_t size) {
  console_text.append(data, size);
}

class Quiet : public testing::Test {
 protected:
  void SetUp() override {
    console_text.clear();
    saved_ = console_sink;
    console_sink = Capture;
  }
  void TearDown() override { console_sink = saved_; }

 private:
  ConsoleSink saved_ = nullptr;
};

// The same trees and coding loop, written plainly: every comparison one
// byte at a time, its own tables and ring, no streams.
class PlainEncoder {
 public:
  std::string Run(const std::string& in) {
    std::size_t at = 0;
    auto next = [&]() -> int { return at < in.size() ? static_cast<unsigned char>(in[at++]) : -1; };
    for (int i = 4097; i <= 4352; ++i) rson_[i] = 4096;
    for (int i = 0; i < 4096; ++i) dad_[i] = 4096;
    std::string out;
    unsigned char code[17] = {0};
    int code_ptr = 1, s = 0, r = 4078, len = 0, c = 0;
    unsigned mask = 1;
    for (int i = 0; i < 4078; ++i) ring_[i] = ' ';
    for (; len < 18 && (c = next()) != -1; ++len) ring_[r + len] = static_cast<unsigned char>(c);
    if (len == 0) return out;
    for (int i = 1; i <= 18; ++i) Insert(r - i);
    Insert(r);
    do {
      if (match_length_ > len) match_length_ = len;
      if (match_length_ <= 2) {
        match_length_ = 1;
        code[0] |= mask;
        code[code_ptr++] = ring_[r];
      } else {
        code[code_ptr++] = static_cast<unsigned char>(match_position_ & 0xFF);
        code[code_ptr++] =
            static_cast<unsigned char>(((match_position_ >> 4) & 0xF0) | (match_length_ - 3));
      }
      if ((mask = (mask << 1) & 0xFF) == 0) {
        out.append(reinterpret_cast<char*>(code), code_ptr);
        code[0] = 0;
        code_ptr = 1;
        mask = 1;
      }
      int last = match_length_, i = 0;
      for (; i < last && (c = next()) != -1; ++i) {
        Delete(s);
        ring_[s] = static_cast<unsigned char>(c);
        if (s < 17) ring_[s + 4096] = static_cast<unsigned char>(c);
        s = (s + 1) & 4095;
        r = (r + 1) & 4095;
        Insert(r);
      }
      while (i++ < last) {
        Delete(s);
        s = (s + 1) & 4095;
        r = (r + 1) & 4095;
        if (--len) Insert(r);
      }
    } while (len > 0);
    if (code_ptr > 1) out.append(reinterpret_cast<char*>(code), code_ptr);
    return out;
  }

 private:
  void Insert(int r) {
    int cmp = 1, p = 4097 + ring_[r], i = 0;
    rson_[r] = lson_[r] = 4096;
    match_length_ = 0;
    for (;;) {
      int* link = cmp >= 0 ? &rson_[p] : &lson_[p];
      if (*link == 4096) {
        *link = r;
        dad_[r] = p;
        return;
      }
      p = *link;
      for (i = 1; i < 18; ++i) {
        if ((cmp = ring_[r + i] - ring_[p + i]) != 0) break;
      }
      if (i > match_length_) {
        match_position_ = p;
        if ((match_length_ = i) >= 18) break;
      }
    }
    dad_[r] = dad_[p];
    lson_[r] = lson_[p];
    rson_[r] = rson_[p];
    dad_[lson_[p]] = r;
    dad_[rson_[p]] = r;
    (rson_[dad_[p]] == p ? rson_[dad_[p]] : lson_[dad_[p]]) = r;
    dad_[p] = 4096;
  }

  void Delete(int p) {
    if (dad_[p] == 4096) return;
    int q;
    if (rson_[p] == 4096) {
      q = lson_[p];
    } else if (lson_[p] == 4096) {
      q = rson_[p];
    } else {
      q = lson_[p];
      if (rson_[q] != 4096) {
        while (rson_[q] != 4096) q = rson_[q];
        rson_[dad_[q]] = lson_[q];
        dad_[lson_[q]] = dad_[q];
        lson_[q] = lson_[p];
        dad_[lson_[p]] = q;
      }
      rson_[q] = rson_[p];
      dad_[rson_[p]] = q;
    }
    dad_[q] = dad_[p];
    (rson_[dad_[p]] == p ? rson_[dad_[p]] : lson_[dad_[p]]) = q;
    dad_[p] = 4096;
  }

  unsigned char ring_[4113] = {};
  int lson_[4097] = {}, rson_[4353] = {}, dad_[4097] = {};
  int match_position_ = 0, match_length_ = 0;
};

struct EncodeCase {
  const char* name;
  std::string input;
  std::string stream;
};
void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

class EncodeTable : public Quiet, public testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodeTable, WritesExactStream) {
  EXPECT_EQ(EncodeBuffer(GetParam().input), GetParam().stream);
  EXPECT_EQ(DecodeBuffer(GetParam().stream), GetParam().input);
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

TEST_F(Quiet, EncodePrintsNothingForEmptyInput) {
  EXPECT_EQ(EncodeBuffer(""), "");
  EXPECT_EQ(console_text, "");
}

TEST_F(Quiet, EncodeReportsProgressAndSizes) {
  EncodeBuffer("A");
  EXPECT_EQ(console_text, "           1\rIn : 1 bytes\nOut: 2 bytes\nOut/In: 2.000\n");
}

TEST_F(Quiet, EncodePrintsProgressEachKilobyte) {
  std::string data = e2e::MakeData(e2e::DataKind::Random, 5000, 3);
  std::string out = EncodeBuffer(data);
  // Progress lines: after the first item (the 18 bytes read ahead and the
  // one coded), then past 1024, 2048, 3072 and 4096.
  std::size_t lines = 0;
  for (char ch : console_text) lines += ch == '\r';
  EXPECT_EQ(lines, 5u);
  EXPECT_EQ(console_text.substr(0, 13), "          19\r");
  EXPECT_NE(console_text.find("In : 5000 bytes\nOut: " + std::to_string(out.size()) + " bytes\n"),
            std::string::npos);
}

// The word-at-a-time comparison must choose exactly what the byte-by-byte
// one chooses, ties and all.
TEST_F(Quiet, EncodeAgreesWithPlainByteByByteTrees) {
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
    PlainEncoder plain;
    ASSERT_EQ(EncodeBuffer(data), plain.Run(data)) << "kind " << static_cast<int>(input.kind);
  }
  // Bytes from a tiny alphabet share long prefixes, so comparisons end at
  // every byte index 1..17 and at the high bytes of each word.
  for (std::uint32_t seed2 = 1; seed2 <= 6; ++seed2) {
    std::string data = e2e::MakeData(DataKind::Random, 30000, seed2);
    for (char& ch : data)
      ch = (ch & 0x40) ? static_cast<char>(0xFF) : static_cast<char>(0x7F + (ch & 1));
    PlainEncoder plain;
    ASSERT_EQ(EncodeBuffer(data), plain.Run(data)) << "seed " << seed2;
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

class RoundTripTable : public Quiet, public testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTable, ExpandsToTheInput) {
  std::string data = e2e::MakeData(GetParam().kind, GetParam().size, 9);
  std::string stream = EncodeBuffer(data);
  ASSERT_EQ(DecodeBuffer(stream), data);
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

TEST_F(Quiet, RoundTripAllByteValuesAndBoundarySizes) {
  std::string all;
  for (int i = 0; i < 4 * 256; ++i) all += static_cast<char>(i * 7 & 0xFF);
  for (std::size_t size : {1u, 2u, 3u, 17u, 18u, 19u, 35u, 36u, 255u, 256u, 1023u, 1024u}) {
    std::string data = all.substr(0, size);
    ASSERT_EQ(DecodeBuffer(EncodeBuffer(data)), data) << size;
  }
}

}  // namespace
