// The real program end to end: usage, errors and exit statuses with exact
// output bytes, the text prefix, DOS names, and failures that must not lose
// or leave behind data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "codec.h"
#include "e2e.h"

namespace {

using e2e::kTosk;
using namespace std::string_literals;

const std::string USAGE_CP437 =
    "Utilitaire de compression de type LZH.\n\r\n\r"
    "Appel :\n\r"
    "TOSK <code> source destination <texte \x82ventuel>.\n\r"
    "code = e (compactage).\n\r"
    "code = d (d\x82"
    "compactage).\n\r";

class Cli : public testing::Test {
 protected:
  e2e::RunResult Tosk(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), kTosk);
    e2e::RunOptions options;
    options.cwd = dir_.path();
    options.env = std::move(env);
    return e2e::Run(args, options);
  }
  std::string Read(const std::string& name) { return e2e::ReadFile(dir_ / name); }
  void Write(const std::string& name, const std::string& data) {
    e2e::WriteFile(dir_ / name, data);
  }
  e2e::TempDir dir_;
};

TEST_F(Cli, TooFewArgumentsShowUsage) {
  Write("in", "x");
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"e"}, {"e", "in"}}) {
    e2e::RunResult r = Tosk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, USAGE_CP437);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(e2e::ListDir(dir_.path()), std::vector<std::string>{"in"});
}

TEST_F(Cli, UsageIsConvertedForUtf8Locale) {
  e2e::RunResult r = Tosk({}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.status, 1);
  std::string expected = USAGE_CP437;
  for (std::size_t at; (at = expected.find('\x82')) != std::string::npos;) {
    expected.replace(at, 1, "\xC3\xA9");
  }
  EXPECT_EQ(r.out, expected);
}

TEST_F(Cli, BadCodeIsRefusedBeforeAnyFileIsOpened) {
  Write("in", "data");
  for (const std::string code : {"x", "ee", "E1", "", "-"}) {
    e2e::RunResult r = Tosk({code, "in", "out"});
    EXPECT_EQ(r.status, 2) << code;
    EXPECT_EQ(r.out, "??? " + code + "\n");
  }
  EXPECT_EQ(e2e::ListDir(dir_.path()), std::vector<std::string>{"in"});
}

TEST_F(Cli, MissingSourceLeavesNoDestination) {
  e2e::RunResult r = Tosk({"e", "nothere", "out"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "??? nothere\n");
  EXPECT_TRUE(e2e::ListDir(dir_.path()).empty());
}

TEST_F(Cli, DirectorySourceIsRefused) {
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
  e2e::RunResult r = Tosk({"d", "sub", "out"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "??? sub\n");
  EXPECT_FALSE(e2e::Exists(dir_ / "out"));
}

TEST_F(Cli, UncreatableDestinationIsNamed) {
  Write("in", "data");
  e2e::RunResult r = Tosk({"e", "in", "nodir/out"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "??? nodir/out\n");
}

TEST_F(Cli, CompressOneByteWithExactReport) {
  Write("in", "A");
  for (const std::string code : {"e", "E"}) {
    e2e::RunResult r = Tosk({code, "in", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Source      : in\nDestination : out\n           1\r"
              "In : 1 bytes\nOut: 2 bytes\nOut/In: 2.000\n");
    EXPECT_EQ(Read("out"), "\x01\x41");
  }
}

TEST_F(Cli, ExpandPrintsOnlyTheNames) {
  Write("in", "\x01\x41\xEE\xFF");
  for (const std::string code : {"d", "D"}) {
    e2e::RunResult r = Tosk({code, "in", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Source      : in\nDestination : out\n");
    EXPECT_EQ(Read("out"), std::string(19, 'A'));
  }
}

TEST_F(Cli, EmptySourceGivesEmptyDestinationSilently) {
  Write("in", "");
  e2e::RunResult r = Tosk({"e", "in", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Source      : in\nDestination : out\n");
  EXPECT_EQ(Read("out"), "");
}

TEST_F(Cli, ExistingDestinationIsReplaced) {
  Write("in", "A");
  Write("out", std::string(1000, 'z'));
  EXPECT_EQ(Tosk({"e", "in", "out"}).status, 0);
  EXPECT_EQ(Read("out"), "\x01\x41");
}

TEST_F(Cli, RoundTripOfSeveralMegabytesThroughFiles) {
  std::string data = e2e::MakeData(e2e::DataKind::Binary, 3 << 20, 4) +
                     e2e::MakeData(e2e::DataKind::Text, 1 << 20, 5);
  Write("in", data);
  e2e::RunResult r = Tosk({"e", "in", "packed"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("In : " + std::to_string(data.size()) + " bytes\n"), std::string::npos);
  std::string packed = Read("packed");
  EXPECT_EQ(packed, tosk::Compress(data));
  EXPECT_NE(r.out.find("Out: " + std::to_string(packed.size()) + " bytes\n"), std::string::npos);
  ASSERT_EQ(Tosk({"d", "packed", "back"}).status, 0);
  EXPECT_EQ(Read("back"), data);
}

TEST_F(Cli, TextPrefixGoesBeforeEitherRun) {
  std::string data = e2e::MakeData(e2e::DataKind::Text, 5000, 2);
  Write("in", data);
  e2e::RunResult r = Tosk({"e", "in", "out", "HEADER"});
  ASSERT_EQ(r.status, 0);
  std::string stream = tosk::Compress(data);
  EXPECT_EQ(Read("out"), "HEADER" + stream);
  // The reported size counts the stream only.
  EXPECT_NE(r.out.find("Out: " + std::to_string(stream.size()) + " bytes\n"), std::string::npos);

  Write("packed", stream);
  ASSERT_EQ(Tosk({"d", "packed", "back", "HEADER"}).status, 0);
  EXPECT_EQ(Read("back"), "HEADER" + data);
}

TEST_F(Cli, PrefixIsReadAsPartOfTheStreamWhenExpanding) {
  // A compressed file written with the prefix "\xFF" "BC": there is no way
  // to skip it, 0xFF reads as a flag byte of eight literals.
  Write("in",
        "\xFF"
        "BC"
        "\x01\x41");
  ASSERT_EQ(Tosk({"d", "in", "out"}).status, 0);
  EXPECT_EQ(Read("out"), "BC\x01\x41");
}

TEST_F(Cli, TextIsWrittenOnlyAsTheLastOfFourArguments) {
  Write("in", "A");
  ASSERT_EQ(Tosk({"e", "in", "out", "one", "two"}).status, 0);
  EXPECT_EQ(Read("out"), "\x01\x41");
}

TEST_F(Cli, TextOfMoreThan255BytesIsRefused) {
  Write("in", "A");
  std::string longest(255, 't');
  ASSERT_EQ(Tosk({"e", "in", "out", longest}).status, 0);
  EXPECT_EQ(Read("out"), longest + "\x01\x41");

  std::string too_long(256, 't');
  e2e::RunResult r = Tosk({"e", "in", "out2", too_long});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "??? " + too_long + "\n");
  EXPECT_FALSE(e2e::Exists(dir_ / "out2"));
}

TEST_F(Cli, FullDiskIsReportedNamingTheDestination) {
  Write("in", "A");
  e2e::RunResult r = Tosk({"e", "in", "/dev/full"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Source      : in\nDestination : /dev/full\n           1\r??? /dev/full\n");

  Write("big", e2e::MakeData(e2e::DataKind::Random, 300000, 1));
  r = Tosk({"d", "big", "/dev/full"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Source      : big\nDestination : /dev/full\n??? /dev/full\n");
}

TEST_F(Cli, ReadErrorRemovesThePartDestination) {
  // Opening works, every read fails.
  e2e::RunResult r = Tosk({"e", "/proc/self/mem", "out"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Source      : /proc/self/mem\nDestination : out\n??? /proc/self/mem\n");
  EXPECT_TRUE(e2e::ListDir(dir_.path()).empty());
}

TEST_F(Cli, SameFileIsRefusedBeforeTruncation) {
  std::string data = e2e::MakeData(e2e::DataKind::Text, 3000, 8);
  Write("in", data);
  ASSERT_EQ(link((dir_ / "in").c_str(), (dir_ / "alias").c_str()), 0);
  for (const std::string dest : {"alias", "in", "./in"}) {
    for (const std::string code : {"e", "d"}) {
      e2e::RunResult r = Tosk({code, "in", dest});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "??? " + dest + "\n");
      EXPECT_EQ(Read("in"), data);
    }
  }
}

TEST_F(Cli, SourceFoundByDosName) {
  ASSERT_EQ(mkdir((dir_ / "Data").c_str(), 0755), 0);
  Write("Data/Map.dat", "A");
  e2e::RunResult r = Tosk({"e", "DATA\\MAP.DAT", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 45), "Source      : DATA\\MAP.DAT\nDestination : out\n");
  EXPECT_EQ(Read("out"), "\x01\x41");
}

TEST_F(Cli, UserNamesArePrintedUnconverted) {
  std::string name = "caf\xC3\xA9\x82";
  e2e::RunResult r = Tosk({"e", name, "out"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "??? " + name + "\n");
}

}  // namespace
