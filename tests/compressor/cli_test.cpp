// The real program end to end: usage, errors and exit statuses with exact
// output bytes, the text prefix, DOS names, and failures that must not lose
// or leave behind data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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

const std::string USAGE_ENGLISH =
    "Compresses one file into another, or expands it back.\n\n"
    "Usage:\n"
    "TOSK <code> source destination [text to write first]\n"
    "code = e (compress)\n"
    "code = d (expand)\n";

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

TEST_F(Cli, CompressOneByteWithExactReport) {
  Write("in", "A");
  for (const std::string code : {"e", "E"}) {
    e2e::RunResult r = Tosk({code, "in", "out"});
    EXPECT_EQ(r.status, 0);
    // No progress count: standard output is no terminal here.
    EXPECT_EQ(r.out,
              "Source      : in\nDestination : out\n"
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

// An existing empty destination is not truncated (that would make the close
// wait for the disk), yet it is marked written as a truncation marks it.
TEST_F(Cli, EmptyExistingDestinationIsMarkedModified) {
  Write("in", "");
  Write("out", "");
  const std::string out = dir_ / "out";
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, out.c_str(), long_ago, 0), 0);
  e2e::RunResult r = Tosk({"e", "in", "out"});
  EXPECT_EQ(r.status, 0);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_GT(st.st_mtim.tv_sec, long_ago[1].tv_sec);
  EXPECT_EQ(st.st_atim.tv_sec, long_ago[0].tv_sec);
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

TEST_F(Cli, FullDiskIsReportedNamingTheDestination) {
  Write("in", "A");
  e2e::RunResult r = Tosk({"e", "in", "/dev/full"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Source      : in\nDestination : /dev/full\n??? /dev/full\n");
  EXPECT_EQ(r.err, "tosk: /dev/full: No space left on device\n");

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
  EXPECT_EQ(r.err, "tosk: /proc/self/mem: Input/output error\n");
  EXPECT_TRUE(e2e::ListDir(dir_.path()).empty());
}

TEST_F(Cli, SourceFoundByDosName) {
  ASSERT_EQ(mkdir((dir_ / "Data").c_str(), 0755), 0);
  Write("Data/Map.dat", "A");
  e2e::RunResult r = Tosk({"e", "DATA\\MAP.DAT", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 45), "Source      : DATA\\MAP.DAT\nDestination : out\n");
  EXPECT_EQ(Read("out"), "\x01\x41");
}

// Every refusal: the one message naming the argument, a cause line on
// standard error, status 2, and no file created, changed or removed.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // the argument named after "??? "
  std::string cause;    // the cause line's reason on standard error
  std::vector<std::string> env = {};
};
void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

class Refusals : public Cli, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, NameTheArgumentAndTouchNothing) {
  const std::string data = e2e::MakeData(e2e::DataKind::Text, 3000, 8);
  Write("in", data);
  ASSERT_EQ(link((dir_ / "in").c_str(), (dir_ / "alias").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
  e2e::RunResult r = Tosk(GetParam().args, GetParam().env);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "??? " + GetParam().message + "\n");
  EXPECT_EQ(r.err, "tosk: " + GetParam().message + ": " + GetParam().cause + "\n");
  EXPECT_EQ(e2e::ListDir(dir_.path()), (std::vector<std::string>{"alias", "in", "sub"}));
  EXPECT_EQ(Read("in"), data);
  EXPECT_TRUE(e2e::ListDir(dir_ / "sub").empty());
}

const std::string TEXT_TOO_LONG(256, 't');
const std::string USER_NAME = "caf\xC3\xA9\x82";
// The causes in French, the language of a locale that is not English.
const std::string BAD_CODE =
    "code inconnu (e pour compacter, d pour d\x82"
    "compacter)";
const std::string SAME_FILE = "le m\x88me fichier que la source";
INSTANTIATE_TEST_SUITE_P(
    Cli, Refusals,
    testing::Values(
        Refusal{"CodeX", {"x", "in", "out"}, "x", BAD_CODE},
        Refusal{"CodeTwoLetters", {"ee", "in", "out"}, "ee", BAD_CODE},
        Refusal{"CodeLetterAndDigit", {"E1", "in", "out"}, "E1", BAD_CODE},
        Refusal{"CodeEmpty", {"", "in", "out"}, "", BAD_CODE},
        Refusal{"CodeDash", {"-", "in", "out"}, "-", BAD_CODE},
        Refusal{"HelpWithFiles", {"--help", "in", "out"}, "--help", BAD_CODE},
        Refusal{"MissingSource", {"e", "nothere", "out"}, "nothere", "No such file or directory"},
        Refusal{"DirectorySource", {"d", "sub", "out"}, "sub", "Is a directory"},
        Refusal{"UncreatableDestination",
                {"e", "in", "nodir/out"},
                "nodir/out",
                "No such file or directory"},
        Refusal{"DestinationIsADirectory", {"e", "in", "sub"}, "sub", "Is a directory"},
        Refusal{"TextOf256Bytes",
                {"e", "in", "out", TEXT_TOO_LONG},
                TEXT_TOO_LONG,
                "texte de plus de 255 octets"},
        Refusal{"SameFileByItsName", {"e", "in", "in"}, "in", SAME_FILE},
        Refusal{"SameFileByAnotherPath", {"d", "in", "./in"}, "./in", SAME_FILE},
        Refusal{"SameFileByAHardLink", {"e", "in", "alias"}, "alias", SAME_FILE},
        Refusal{"SameFileExpanding", {"d", "alias", "in"}, "in", SAME_FILE},
        Refusal{"UserNameUnconverted",
                {"e", USER_NAME, "out"},
                USER_NAME,
                "No such file or directory",
                {"LC_ALL=C.UTF-8"}}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(Cli, TextOf255BytesIsWritten) {
  Write("in", "A");
  std::string longest(255, 't');
  ASSERT_EQ(Tosk({"e", "in", "out", longest}).status, 0);
  EXPECT_EQ(Read("out"), longest + "\x01\x41");
}

// What the destination name held before: the run leaves exactly the new
// stream there, a fresh file or a longer old one alike; a link is followed
// as it always was.
struct Destination {
  const char* name;
  void (*prepare)(const e2e::TempDir& dir);
  const char* written;  // the file that receives the stream
};
void PrintTo(const Destination& c, std::ostream* os) {
  *os << c.name;
}

class Destinations : public Cli, public testing::WithParamInterface<Destination> {};

TEST_P(Destinations, HoldExactlyTheNewStream) {
  Write("in", "A");
  GetParam().prepare(dir_);
  e2e::RunResult r = Tosk({"e", "in", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Read(GetParam().written), "\x01\x41");
  EXPECT_EQ(Read("in"), "A");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Destinations,
    testing::Values(Destination{"Fresh", [](const e2e::TempDir&) {}, "out"},
                    Destination{"LongerExistingFile",
                                [](const e2e::TempDir& dir) {
                                  e2e::WriteFile(dir / "out", std::string(100000, 'z'));
                                },
                                "out"},
                    Destination{"EmptyExistingFile",
                                [](const e2e::TempDir& dir) { e2e::WriteFile(dir / "out", ""); },
                                "out"},
                    Destination{"LinkToLongerFile",
                                [](const e2e::TempDir& dir) {
                                  e2e::WriteFile(dir / "target", std::string(5000, 'z'));
                                  ASSERT_EQ(symlink("target", (dir / "out").c_str()), 0);
                                },
                                "target"},
                    Destination{"DanglingLink",
                                [](const e2e::TempDir& dir) {
                                  ASSERT_EQ(symlink("target", (dir / "out").c_str()), 0);
                                },
                                "target"}),
    [](const testing::TestParamInfo<Destination>& info) { return std::string(info.param.name); });

// A destination given as an open descriptor (/dev/fd/3, as a caller that
// holds the file hands it over): the stream goes into exactly that file,
// an empty one or a longer one alike, whatever its name; the source itself
// handed over that way is still refused and left whole.
TEST_F(Cli, DestinationHandedOverAsADescriptor) {
  struct Case {
    const char* what;
    const char* held;    // the file open as descriptor 3
    std::string before;  // its bytes before the run ("" for an empty file)
    int status;
    std::string expected;  // its bytes after
  };
  const std::vector<Case> cases = {
      {"empty file", "held", "", 0, "\x01\x41"},
      {"longer file", "held", std::string(5000, 'z'), 0, "\x01\x41"},
      {"the source itself", "in", "A", 2, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    e2e::WriteFile(dir / "in", "A");
    if (std::string(c.held) != "in") e2e::WriteFile(dir / c.held, c.before);
    e2e::RunResult r =
        e2e::Run({"/bin/sh", "-c", "exec \"$0\" e in /dev/fd/3 3<>" + std::string(c.held), kTosk},
                 e2e::InDir(dir.path()));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "??? /dev/fd/3\n");
    }
    EXPECT_EQ(e2e::ReadFile(dir / c.held), c.expected);
    EXPECT_EQ(e2e::ReadFile(dir / "in"), "A");
  }
}

TEST_F(Cli, HelpShowsTheUsageAndSucceeds) {
  e2e::RunResult r = Tosk({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, USAGE_CP437 +
                       "TOSK e --best source destination <texte \x82ventuel>.\n\r"
                       "TOSK --lang=en|fr ... : messages en anglais ou en fran\x87"
                       "ais.\n\r"
                       "TOSK --help | --version.\n\r");
  EXPECT_EQ(r.err, "");
  e2e::RunResult en = Tosk({"--lang=en", "--help"});
  EXPECT_EQ(en.status, 0);
  EXPECT_EQ(en.out, USAGE_ENGLISH +
                        "TOSK e --best source destination [text to write first]\n"
                        "TOSK --lang=en|fr ...: messages in English or French\n"
                        "TOSK --help | --version\n");
}

// The language: --lang, else the first of LC_ALL, LC_MESSAGES and LANG that
// is set and not empty ("en..." is English, anything else French), for the
// usage text and a refusal's cause alike. The character set: the locale's,
// or for a locale that is not installed the one its name says (LC_ALL, then
// LC_CTYPE, then LANG): UTF-8 turns the French texts' code page 437 letters
// into UTF-8, any other leaves them as they are.
struct LanguageCase {
  const char* name;
  std::vector<std::string> env;
  std::vector<std::string> options;
  bool english;
  bool utf8;
};
void PrintTo(const LanguageCase& c, std::ostream* os) {
  *os << c.name;
}

class Languages : public Cli, public testing::WithParamInterface<LanguageCase> {};

std::string AsShown(std::string text, bool utf8) {
  if (!utf8) return text;
  for (const auto& [cp437, utf8_form] : std::vector<std::pair<std::string, std::string>>{
           {"\x82", "\xC3\xA9"}, {"\x87", "\xC3\xA7"}}) {
    for (std::size_t at; (at = text.find(cp437)) != std::string::npos;) {
      text.replace(at, 1, utf8_form);
    }
  }
  return text;
}

TEST_P(Languages, PickUsageAndRefusal) {
  const LanguageCase& c = GetParam();
  // Every variable named, so that the test's own environment plays no part.
  std::vector<std::string> env = {"LC_ALL=", "LC_MESSAGES=", "LC_CTYPE=", "LANG="};
  env.insert(env.end(), c.env.begin(), c.env.end());
  e2e::RunResult usage = Tosk(c.options, env);
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, c.english ? USAGE_ENGLISH : AsShown(USAGE_CP437, c.utf8));
  EXPECT_EQ(usage.err, "");

  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"x", "in", "out"});
  e2e::RunResult refused = Tosk(args, env);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "??? x\n");
  EXPECT_EQ(refused.err, "tosk: x: " +
                             (c.english ? std::string("unknown code (e to compress, d to expand)")
                                        : AsShown(BAD_CODE, c.utf8)) +
                             "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Languages,
    testing::Values(
        LanguageCase{"NoLocale", {}, {}, false, false},
        LanguageCase{"C", {"LC_ALL=C"}, {}, false, false},
        LanguageCase{"CUtf8", {"LC_ALL=C.UTF-8"}, {}, false, true},
        LanguageCase{"LangEnglish", {"LANG=C.UTF-8", "LC_MESSAGES=en_US.UTF-8"}, {}, true, true},
        LanguageCase{"LangEnglishNotInstalled", {"LANG=en_GB.UTF-8"}, {}, true, true},
        LanguageCase{"MessagesBeforeLang", {"LANG=en_US", "LC_MESSAGES=fr_FR"}, {}, false, false},
        LanguageCase{"AllBeforeMessages", {"LC_ALL=en_IE", "LC_MESSAGES=fr_FR"}, {}, true, false},
        LanguageCase{"OtherLanguage", {"LANG=de_DE.UTF-8"}, {}, false, true},
        // A locale that is not installed, named in any spelling of UTF-8,
        // or in none.
        LanguageCase{"FrenchNotInstalledUtf8", {"LANG=fr_ZZ.utf8"}, {}, false, true},
        LanguageCase{
            "CtypeNamesTheCharset", {"LANG=fr_ZZ", "LC_CTYPE=fr_ZZ.UTF-8"}, {}, false, true},
        LanguageCase{"FrenchNotInstalledLatin1", {"LANG=fr_ZZ.ISO-8859-1"}, {}, false, false},
        LanguageCase{"OptionEnglish", {"LC_ALL=C"}, {"--lang=en"}, true, false},
        LanguageCase{"OptionEnglishApart", {"LC_ALL=C"}, {"--lang", "en"}, true, false},
        LanguageCase{"OptionFrench", {"LANG=en_US.UTF-8"}, {"--lang=fr"}, false, true},
        LanguageCase{"LastOptionWins", {"LC_ALL=C"}, {"--lang=en", "--lang=fr"}, false, false}),
    [](const testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

// A language other than en or fr is refused, naming the option, before any
// file is touched.
TEST_F(Cli, UnknownLanguageIsRefused) {
  Write("in", "A");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--lang=de", "e", "in", "out"},
        std::vector<std::string>{"--lang", "de", "e", "in", "out"}}) {
    e2e::RunResult r = Tosk(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "??? --lang=de\n");
    EXPECT_EQ(r.err, "tosk: --lang=de: langue inconnue (en ou fr)\n");
  }
  EXPECT_EQ(e2e::ListDir(dir_.path()), std::vector<std::string>{"in"});
}

TEST_F(Cli, VersionNamesTheProgram) {
  e2e::RunResult r = Tosk({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("tosk ", 0), 0u);
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  EXPECT_GT(r.out.size(), 7u);
}

// The library's texts are the program's lines: a caller that runs the
// encoder in-process prints what tosk prints. The progress count is shown
// on a terminal only: elsewhere its values, each ended by a carriage
// return, would run together with the size lines into one long line.
TEST_F(Cli, LibraryReportLinesAreTheProgramOutput) {
  const std::string data = e2e::MakeData(e2e::DataKind::Text, 70000, 12);
  Write("in", data);
  std::string progress;
  std::string stream;
  tosk::Encoder encoder;
  const tosk::EncodeResult result = encoder.Encode(
      data, stream, [&](std::uint32_t textsize) { progress += tosk::ProgressLine(textsize); });
  ASSERT_GT(e2e::CountOf(progress, "\r"), 60);
  const std::string sizes = tosk::SizeLines(result.textsize, result.codesize);

  e2e::RunResult r = Tosk({"e", "in", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, tosk::NameLines("in", "out") + sizes);
  EXPECT_EQ(Read("out"), stream);

  e2e::Background terminal;
  terminal.StartOnTerminal({kTosk, "e", "in", "again"}, dir_.path());
  EXPECT_TRUE(terminal.WaitForOutput("Out/In: "));
  ASSERT_EQ(terminal.Wait(), 0);
  // The terminal shows each "\n" as "\r\n".
  std::string shown = terminal.output();
  for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.replace(at, 2, "\n");
  EXPECT_EQ(shown, tosk::NameLines("in", "again") + progress + sizes);
  EXPECT_EQ(Read("again"), stream);
}

// --best right after code e writes the optimal-parse stream (the text
// argument still goes first) with the same lines; anywhere else it is an
// argument like any other.
TEST_F(Cli, BestOptionWritesTheSmallerStream) {
  const std::string data = e2e::MakeData(e2e::DataKind::Text, 90000, 13);
  Write("in", data);
  const std::string best = tosk::Compress(data, tosk::Parse::Best);
  ASSERT_LT(best.size(), tosk::Compress(data).size());
  for (const std::string code : {"e", "E"}) {
    e2e::RunResult r = Tosk({code, "--best", "in", "out", "HEAD"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(tosk::NameLines("in", "out"), 0), 0u);
    EXPECT_TRUE(
        e2e::EndsWith(r.out, tosk::SizeLines(90000, static_cast<std::uint32_t>(best.size()))));
    EXPECT_EQ(Read("out"), "HEAD" + best);
  }
  Write("packed", best);
  ASSERT_EQ(Tosk({"d", "packed", "back"}).status, 0);
  EXPECT_EQ(Read("back"), data);

  // Too few arguments once the option is taken out.
  EXPECT_EQ(Tosk({"e", "--best", "in"}).status, 1);
  // Not an option of d, nor after the source: there it names a file.
  e2e::RunResult d = Tosk({"d", "--best", "in", "out"});
  EXPECT_EQ(d.status, 2);
  EXPECT_EQ(d.out, "??? --best\n");
  Write("--best", "A");
  ASSERT_EQ(Tosk({"e", "./--best", "out"}).status, 0);
  EXPECT_EQ(Read("out"), "\x01\x41");
}

}  // namespace
