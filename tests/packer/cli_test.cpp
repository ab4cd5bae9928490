// kelvor's command line and messages: the argument handling as a table of
// cases in-process, the message table in both languages, and the real
// program's exact output bytes and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "e2e.h"
#include "expected_banner.h"
#include "in_process.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "set/volume.h"
#include "test_volumes.h"

namespace {

using namespace expected;

const std::string VOLUME_NOT_FOUND_FR =
    "\nFichier \x85 d\x82"
    "compacter introuvable...";
const std::string VOLUME_NOT_FOUND_EN = "\nFile to unpack not found...";

std::string& captured = printed_output;

// In-process runs in a fresh current directory.
class CliTest : public InProcessTest {};

// Parses a command line (the arguments after the program's name) into a
// fresh Options value.
ParseResult Parse(const std::vector<const char*>& args, Options& parsed) {
  std::vector<const char*> argv = {"kelvor"};
  argv.insert(argv.end(), args.begin(), args.end());
  parsed = Options{};
  return ParseArguments(static_cast<int>(argv.size()), argv.data(), parsed);
}

std::string Trace(const std::vector<const char*>& args) {
  std::string trace;
  for (const char* a : args) trace += std::string("[") + a + "] ";
  return trace;
}

// The options of a command line that must be accepted.
Options Accepted(const std::vector<const char*>& args) {
  Options parsed;
  ParseResult result = Parse(args, parsed);
  EXPECT_EQ(result.action, Action::Run);
  EXPECT_EQ(result.refusal, Refusal::None) << result.argument;
  return parsed;
}

// The DOS forms: codes, names and the options /m and /e. An argument
// beginning with "/" is a path when it holds a second "/".
TEST(Arguments, DosForms) {
  struct Case {
    std::vector<const char*> args;
    Code code;
    const char* script;  // options.script
    const char* base;    // options.base_name
    const char* volume;  // options.volume
    std::int32_t capacity;
    bool english;
  } cases[] = {
      {{"C", "list"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 1400000, false},
      {{"c", "LIST"}, Code::Pack, "LIST.TXT", "VOLARC", "VOLARC", 1400000, false},
      {{"c", "list.doc", "disks.pak", "/m720"},
       Code::Pack,
       "list.TXT",
       "disks",
       "VOLARC",
       720,
       false},
      {{"c", "/M720", "list"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 720, false},
      {{"c", "list", "/m-5"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", -5, false},
      {{"c", "list", "/m+12"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 12, false},
      {{"c", "list", "/m99999999999999999999"},
       Code::Pack,
       "list.TXT",
       "VOLARC",
       "VOLARC",
       INT32_MAX,
       false},
      {{"c", "/e", "nosuch", "/m5"}, Code::Pack, "nosuch.TXT", "VOLARC", "VOLARC", 5, true},
      {{"c", "list", "/english"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 1400000, true},
      {{"c", "list", "/Eanything"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 1400000, true},
      {{"c", "list", "a.b.c"}, Code::Pack, "list.TXT", "a", "VOLARC", 1400000, false},
      {{"c", "list", "first", "second.x"},
       Code::Pack,
       "list.TXT",
       "second",
       "VOLARC",
       1400000,
       false},
      // The cut at the first dot is made in the last path component only.
      {{"c", "./lists/set1.doc", "../out/disks.pak"},
       Code::Pack,
       "./lists/set1.TXT",
       "../out/disks",
       "VOLARC",
       1400000,
       false},
      {{"c", "dir.v2/list", "dir.v2\\vol.x"},
       Code::Pack,
       "dir.v2/list.TXT",
       "dir.v2\\vol",
       "VOLARC",
       1400000,
       false},
      {{"c", "DIR.V2\\LIST"}, Code::Pack, "DIR.V2\\LIST.TXT", "VOLARC", "VOLARC", 1400000, false},
      // Absolute paths are names, options only the DOS forms.
      {{"c", "/home/me/lists/set", "/mnt/floppy/disk"},
       Code::Pack,
       "/home/me/lists/set.TXT",
       "/mnt/floppy/disk",
       "VOLARC",
       1400000,
       false},
      {{"c", "/m7/lists/set", "/e/x", "/m9"},
       Code::Pack,
       "/m7/lists/set.TXT",
       "/e/x",
       "VOLARC",
       9,
       false},
      // /m reads what number it can; an unknown option is ignored in c.
      {{"c", "list", "/m"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 0, false},
      {{"c", "list", "/mode"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 0, false},
      {{"c", "list", "/m", "720"}, Code::Pack, "list.TXT", "720", "VOLARC", 0, false},
      {{"c", "list", "/m 100"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 100, false},
      {{"c", "list", "/m100 "}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 100, false},
      {{"c", "list", "/m1.44M"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 1, false},
      {{"c", "list", "/m1,440,000"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 1, false},
      {{"c", "/x", "list", "/"}, Code::Pack, "list.TXT", "VOLARC", "VOLARC", 1400000, false},
      {{"d"}, Code::Unpack, "", "VOLARC", "VOLARC", 1400000, false},
      // In d only /e... is an option: any other DOS form names the volume.
      {{"d", "/mfoo"}, Code::Unpack, "", "VOLARC", "/mfoo", 1400000, false},
      {{"d", "/x", "/e"}, Code::Unpack, "", "VOLARC", "/x", 1400000, true},
      {{"D", "disks.0", "/e"}, Code::Unpack, "", "VOLARC", "disks.0", 1400000, true},
      {{"d", "a.b.c", "later.1"}, Code::Unpack, "", "VOLARC", "later.1", 1400000, false},
      {{"d", "/mnt/floppy/VOLARC.3"},
       Code::Unpack,
       "",
       "VOLARC",
       "/mnt/floppy/VOLARC.3",
       1400000,
       false},
      {{"d", "--", "-odd.0"}, Code::Unpack, "", "VOLARC", "-odd.0", 1400000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Trace(c.args));
    Options parsed = Accepted(c.args);
    EXPECT_EQ(parsed.code, c.code);
    EXPECT_EQ(parsed.script, c.script);
    EXPECT_EQ(parsed.base_name, c.base);
    EXPECT_EQ(parsed.volume, c.volume);
    EXPECT_EQ(parsed.capacity, c.capacity);
    EXPECT_EQ(parsed.english, c.english);
  }
}

// The added codes and options, each stored where its code reads it.
TEST(Arguments, AddedForms) {
  struct Case {
    std::vector<const char*> args;
    Code code;
    std::vector<std::string> volumes;
    const char* directory;
    std::string set;  // the switches set: k keep, q quiet, j json, e english
  } cases[] = {
      {{"x", "VOL.0", "-C", "out", "-k", "-q"}, Code::Extract, {"VOL.0"}, "out", "kq"},
      {{"X", "-Cout", "-kq", "A.3", "B.1"}, Code::Extract, {"A.3", "B.1"}, "out", "kq"},
      {{"x", "/mnt/a/VOLARC.0", "/mnt/b/VOLARC.1", "/e"},
       Code::Extract,
       {"/mnt/a/VOLARC.0", "/mnt/b/VOLARC.1"},
       "",
       "e"},
      {{"x", "--", "-C", "--json"}, Code::Extract, {"-C", "--json"}, "", ""},
      {{"t", "VOL", "-q", "--lang=en"}, Code::Test, {"VOL"}, "", "qe"},
      {{"t", "VOL", "/e", "--lang", "fr"}, Code::Test, {"VOL"}, "", ""},
      {{"l", "VOL", "--json"}, Code::List, {"VOL"}, "", "j"},
      {{"d", "VOL.0", "-C", "/tmp/out"}, Code::Unpack, {}, "/tmp/out", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Trace(c.args));
    Options parsed = Accepted(c.args);
    EXPECT_EQ(parsed.code, c.code);
    EXPECT_EQ(parsed.volumes, c.volumes);
    EXPECT_EQ(parsed.directory, c.directory);
    EXPECT_EQ(parsed.keep_existing, c.set.find('k') != std::string::npos);
    EXPECT_EQ(parsed.quiet, c.set.find('q') != std::string::npos);
    EXPECT_EQ(parsed.json, c.set.find('j') != std::string::npos);
    EXPECT_EQ(parsed.english, c.set.find('e') != std::string::npos);
  }
}

// With --from every name of c is the base name, wherever --from stands.
TEST(Arguments, FromTakesNamesAsTheBase) {
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"c", "--from", "tree", "first", "OUT.x"},
        std::vector<const char*>{"c", "first", "OUT", "--from", "tree"}}) {
    SCOPED_TRACE(Trace(args));
    Options parsed = Accepted(args);
    EXPECT_EQ(parsed.from_directory, "tree");
    EXPECT_EQ(parsed.script, "");
    EXPECT_EQ(parsed.base_name, "OUT");
  }
}

// Every refusal names the argument at fault; --help and --version win
// wherever they stand before a "--".
TEST(Arguments, RefusalsAndHelp) {
  struct Case {
    std::vector<const char*> args;
    Action action;
    Refusal refusal;
    const char* argument;
  } cases[] = {
      {{}, Action::ShowUsage, Refusal::None, ""},
      {{"--help"}, Action::Help, Refusal::None, ""},
      {{"c", "list", "/x", "--help"}, Action::Help, Refusal::None, ""},
      {{"d", "--version", "--help"}, Action::Version, Refusal::None, ""},
      {{"cd"}, Action::Refused, Refusal::UnknownCode, "cd"},
      {{"/e"}, Action::Refused, Refusal::UnknownCode, "/e"},
      {{"-q"}, Action::Refused, Refusal::UnknownCode, "-q"},
      {{"c"}, Action::Refused, Refusal::NoScriptName, "c"},
      {{"c", "/m720"}, Action::Refused, Refusal::NoScriptName, "c"},
      {{"x"}, Action::Refused, Refusal::NoVolumeName, "x"},
      {{"l", "--json"}, Action::Refused, Refusal::NoVolumeName, "l"},
      // The DOS options belong to c and d; x, t and l take only /e.
      {{"x", "VOL", "/x"}, Action::Refused, Refusal::UnknownOption, "/x"},
      {{"t", "VOL", "/m720"}, Action::Refused, Refusal::NotForCode, "/m720"},
      {{"x", "VOL", "-kz"}, Action::Refused, Refusal::UnknownOption, "-z"},
      {{"x", "VOL", "--bogus"}, Action::Refused, Refusal::UnknownOption, "--bogus"},
      {{"c", "list", "-C", "out"}, Action::Refused, Refusal::NotForCode, "-C"},
      {{"d", "VOL", "-k"}, Action::Refused, Refusal::NotForCode, "-k"},
      {{"t", "VOL", "--json"}, Action::Refused, Refusal::NotForCode, "--json"},
      {{"x", "VOL", "-C"}, Action::Refused, Refusal::MissingValue, "-C"},
      {{"l", "VOL", "--lang"}, Action::Refused, Refusal::MissingValue, "--lang"},
      {{"x", "VOL", "-C", ""}, Action::Refused, Refusal::BadValue, "-C "},
      {{"l", "VOL", "--lang=de"}, Action::Refused, Refusal::BadValue, "--lang=de"},
      {{"l", "VOL", "--lang", "de"}, Action::Refused, Refusal::BadValue, "--lang de"},
      {{"l", "VOL", "--json=yes"}, Action::Refused, Refusal::BadValue, "--json=yes"},
      {{"c", "list", "-j", "2"}, Action::Run, Refusal::None, ""},
      {{"c", "list", "--disk=1440"}, Action::Run, Refusal::None, ""},
      {{"c", "list", "-n"}, Action::Run, Refusal::None, ""},
      {{"c", "list", "--dry-run"}, Action::Run, Refusal::None, ""},
      {{"c", "list", "--image"}, Action::Run, Refusal::None, ""},
      {{"c", "list", "-q"}, Action::Refused, Refusal::QuietNeedsJobs, "-q"},
      {{"c", "list", "-q", "-j", "2"}, Action::Run, Refusal::None, ""},
      {{"c", "list", ".."}, Action::Refused, Refusal::NoSetName, ".."},
      {{"c", "list", "."}, Action::Refused, Refusal::NoSetName, "."},
      {{"c", "list", "sub/.hidden"}, Action::Refused, Refusal::NoSetName, "sub/.hidden"},
      {{"c", "list", "sub\\"}, Action::Refused, Refusal::NoSetName, "sub\\"},
      {{"c", "list", ""}, Action::Refused, Refusal::NoSetName, ""},
      {{"c", "list", "../sets/disks.pak"}, Action::Run, Refusal::None, ""},
      // A value taken from the next argument is never an option.
      {{"x", "VOL", "-C", "--lang=en"}, Action::Refused, Refusal::ValueIsOption, "-C --lang=en"},
      {{"d", "VOL", "-C", "-k"}, Action::Refused, Refusal::ValueIsOption, "-C -k"},
      {{"c", "list", "-j", "-2"}, Action::Refused, Refusal::ValueIsOption, "-j -2"},
      {{"x", "VOL", "-C", "./-odd"}, Action::Run, Refusal::None, ""},
      {{"x", "VOL", "-C-odd"}, Action::Run, Refusal::None, ""},
      {{"x", "VOL", "-C", "-"}, Action::Run, Refusal::None, ""},
      // A tree instead of a script: no script name, and its options need it.
      {{"c", "--from", "tree"}, Action::Run, Refusal::None, ""},
      {{"c", "OUT", "--from=tree", "--exclude", "*.o"}, Action::Run, Refusal::None, ""},
      {{"c", "--from", ""}, Action::Refused, Refusal::BadValue, "--from "},
      {{"c", "--exclude", "*.o", "list"}, Action::Refused, Refusal::NeedsFrom, "--exclude"},
      {{"c", "list", "--write-script", "s"}, Action::Refused, Refusal::NeedsFrom, "--write-script"},
      {{"x", "VOL", "--from", "tree"}, Action::Refused, Refusal::NotForCode, "--from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Trace(c.args));
    Options parsed;
    ParseResult result = Parse(c.args, parsed);
    EXPECT_EQ(result.action, c.action);
    EXPECT_EQ(result.refusal, c.refusal);
    EXPECT_EQ(result.argument, c.argument);
  }
}

// DOS forms whose reading may surprise are kept, each
// with a remark naming its argument.
TEST(Arguments, RemarksOnDosForms) {
  struct Case {
    std::vector<const char*> args;
    std::vector<ArgumentRemark> remarks;
    int script_index;
  } cases[] = {
      {{"c", "list", "/m720"}, {}, 2},
      {{"c", "list", "/m100 "}, {}, 2},
      {{"c", "list", "/m"}, {{Remark::NoSizeRead, "/m", "", 3}}, 2},
      {{"c", "list", "/mode"}, {{Remark::NoSizeRead, "/mode", "", 3}}, 2},
      {{"c", "list", "/m0"}, {{Remark::SizeNotPositive, "/m0", "", 3}}, 2},
      {{"c", "list", "/m-5"}, {{Remark::SizeNotPositive, "/m-5", "", 3}}, 2},
      {{"c", "list", "/m1.44M"},
       {{Remark::TextAfterSize, "/m1.44M", ".44M", 3}, {Remark::SizeBelowEntry, "/m1.44M", "", 3}},
       2},
      // Below the smallest entry (8 bytes), every file in a volume of its own.
      {{"c", "list", "/m7"}, {{Remark::SizeBelowEntry, "/m7", "", 3}}, 2},
      {{"c", "list", "/m8"}, {}, 2},
      // Only the size that counts is told about: the last one.
      {{"c", "/m0", "list", "/m9"}, {}, 3},
      {{"c", "/m9x", "/m", "list"},
       {{Remark::TextAfterSize, "/m9x", "x", 2}, {Remark::NoSizeRead, "/m", "", 3}},
       4},
      {{"c", "/x", "list", "/m0x"},
       {{Remark::UnknownDosOption, "/x", "", 2},
        {Remark::TextAfterSize, "/m0x", "x", 4},
        {Remark::SizeNotPositive, "/m0x", "", 4}},
       3},
      {{"d", "/x", "/m0"}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Trace(c.args));
    Options parsed;
    ParseResult result = Parse(c.args, parsed);
    ASSERT_EQ(result.remarks.size(), c.remarks.size());
    for (std::size_t i = 0; i < c.remarks.size(); ++i) {
      EXPECT_EQ(result.remarks[i].remark, c.remarks[i].remark) << i;
      EXPECT_EQ(result.remarks[i].argument, c.remarks[i].argument) << i;
      EXPECT_EQ(result.remarks[i].ignored, c.remarks[i].ignored) << i;
      EXPECT_EQ(result.remarks[i].index, c.remarks[i].index) << i;
    }
    EXPECT_EQ(result.script_index, c.script_index);
  }
}

// A name the DOS forms let a later one replace is still replaced, and named
// as ignored; x, t and l take every name.
TEST(Arguments, ReplacedNamesAreNamedAsIgnored) {
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> ignored;
    const char* base;    // options.base_name
    const char* volume;  // options.volume
  } cases[] = {
      {{"c", "list", "base", "extra", "more"}, {"base", "extra"}, "more", "VOLARC"},
      {{"c", "list", "/m720", "a.b", "/e", "c.d"}, {"a.b"}, "c", "VOLARC"},
      {{"c", "list", "disks"}, {}, "disks", "VOLARC"},
      {{"d", "vs.0", "vs.1"}, {"vs.0"}, "VOLARC", "vs.1"},
      {{"d", "vs.0"}, {}, "VOLARC", "vs.0"},
      {{"x", "vs.0", "vs.1"}, {}, "VOLARC", "VOLARC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Trace(c.args));
    Options parsed;
    ParseResult result = Parse(c.args, parsed);
    EXPECT_EQ(result.action, Action::Run);
    EXPECT_EQ(result.ignored, c.ignored);
    EXPECT_EQ(parsed.base_name, c.base);
    EXPECT_EQ(parsed.volume, c.volume);
  }
}

TEST(Capacity, NumberRules) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"720", 720},
      {"", 0},
      {"ode", 0},
      {"  \t42", 42},
      {"+12", 12},
      {"-5", -5},
      {" -7k9", -7},
      {"1400000", 1400000},
      {"2147483647", 2147483647},
      {"99999999999999999999", 2147483647},
      {"-99999999999999999999", -2147483647 - 1},
      {"- 5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCapacity(c.text), c.value) << c.text;
}

TEST_F(CliTest, MessageTableInBothLanguages) {
  struct Case {
    Message message;
    const char* french;
    const char* english;
  } cases[] = {
      {Message::NextVolume, "\n\n\nFichier suivant...\n\n\n", "\n\n\nNext file...\n\n\n"},
      {Message::CommandFailed, "\nErreur dans TOSK.EXE", "\nError in TOSK.EXE"},
      {Message::VolumeNotFound,
       "\nFichier \x85 d\x82"
       "compacter introuvable...",
       "\nFile to unpack not found..."},
      {Message::Unpacking, "\nDecompactage de ", "\nUnpacking "},
      {Message::MissingPart,
       "\nErreur : il manque le d\x82"
       "but du fichier",
       "Error : file previous part not found"},
      {Message::ScriptNotFound, "\nErreur : fichier de script introuvable...\n",
       "\nError : script file not found...\n"},
      {Message::NoScriptName, "\nIndiquez le nom du fichier de script...\n",
       "\nGive the name of the script file...\n"},
      {Message::CannotWrite,
       "\nErreur : \x82"
       "criture impossible : %s (%s)\n",
       "\nError: cannot write %s (%s)\n"},
      {Message::NameTooLong, "\nErreur : nom trop long : %s\n", "\nError: name too long: %s\n"},
      {Message::DamagedVolume, "\nErreur : fichier %s endommag\x82 (%s)\n",
       "\nError: damaged file %s (%s)\n"},
      {Message::UnsafeName, "\nErreur : nom refus\x82 hors du r\x82pertoire : %s\n",
       "\nError: name refused, it leads outside the directory: %s\n"},
      {Message::CannotRead, "\nErreur : lecture impossible : %s (%s)\n",
       "\nError: cannot read %s (%s)\n"},
  };
  for (const auto& c : cases) {
    english = 0;
    EXPECT_STREQ(MessageText(c.message), c.french);
    english = 1;
    EXPECT_STREQ(MessageText(c.message), c.english);
  }
}

// The placeholders of a text, in order: what its arguments fill.
std::string Placeholders(const char* text) {
  std::string found;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') found += "%s";
  }
  return found;
}

// Whether a text says something in words, beyond its placeholders,
// separators and file names such as TOSK.EXE.
bool HasWords(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (p[0] >= 'a' && p[0] <= 'z' && p[1] >= 'a' && p[1] <= 'z') return true;
  }
  return false;
}

// Every text of the tables in both languages: both forms present, the same
// placeholders for the same arguments, and an English form that is not the
// French one copied (a text in words differs between the two).
TEST(MessageTable, EveryTextInBothLanguages) {
  std::vector<TextForms> every = EveryTextForms();
  ASSERT_FALSE(every.empty());
  for (std::size_t i = 0; i < every.size(); ++i) {
    const TextForms& forms = every[i];
    ASSERT_NE(forms.french, nullptr) << "text " << i;
    ASSERT_NE(forms.english, nullptr) << "text " << i;
    SCOPED_TRACE("text " + std::to_string(i) + ": " + forms.french);
    EXPECT_EQ(Placeholders(forms.french), Placeholders(forms.english)) << forms.english;
    EXPECT_EQ(HasWords(forms.french), HasWords(forms.english)) << forms.english;
    if (HasWords(forms.french)) {
      EXPECT_STRNE(forms.french, forms.english);
    }
  }
}

// The locale rule: LC_ALL, then LC_MESSAGES, then LANG, the first set and
// not empty deciding; "en..." gives English, anything else French.
TEST(MessageTable, LanguageFromTheLocale) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    bool english;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "fr_FR.UTF-8", false},
      {nullptr, nullptr, "C.UTF-8", false},
      {"C", nullptr, "en_US.UTF-8", false},
      {"", nullptr, "en_GB", true},
      {nullptr, "en_GB.UTF-8", "fr_FR", true},
      {nullptr, "de_DE", "en_US", false},
      {"", "", "en", true},
      {"en_IE", "fr_FR", "fr_FR", true},
      {nullptr, nullptr, "eo", false},
      {nullptr, nullptr, "e", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocaleAsksForEnglish(c.lc_all, c.lc_messages, c.lang), c.english)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST_F(CliTest, PrintMessageFillsItsNamesAsText) {
  PrintMessage(Message::CannotWrite, "out/VOLARC.3", "No space left on device");
  english = 1;
  // A name holding "%s" is printed as it stands.
  PrintMessage(Message::CannotWrite, "%s%s", nullptr);
  PrintMessage(Message::Unpacking);
  PrintText("DATA\\X.DAT\n");
  EXPECT_EQ(captured,
            "\nErreur : \x82"
            "criture impossible : out/VOLARC.3 (No space left on device)\n"
            "\nError: cannot write %s%s ()\n"
            "\nUnpacking DATA\\X.DAT\n");
}

// The real program.

TEST(KelvorCli, BannerAndUsage) {
  e2e::TempDir dir;
  e2e::RunResult r = e2e::Kelvor(dir.path(), {});
  EXPECT_EQ(r.status, EXIT_DONE);
  EXPECT_EQ(r.out, BANNER + USAGE);
  EXPECT_EQ(r.err, "");
  r = e2e::Kelvor(dir.path(), {"--help"});
  EXPECT_EQ(r.status, EXIT_DONE);
  EXPECT_EQ(r.out.substr(0, BANNER.size() + USAGE.size()), BANNER + USAGE);
  EXPECT_NE(r.out.find("kelvor x VOLUME... [-C REP] [-k] [-q]"), std::string::npos) << r.out;
  EXPECT_TRUE(e2e::EndsWith(r.out, "--help, --version\n")) << r.out;
  EXPECT_EQ(r.err, "");
  // The version alone, as the build gave it.
  r = e2e::Kelvor(dir.path(), {"--version"});
  EXPECT_EQ(r.status, EXIT_DONE);
  const std::string prefix = "kelvor ";
  ASSERT_GT(r.out.size(), prefix.size() + 1) << r.out;
  const std::string version = r.out.substr(prefix.size(), r.out.size() - prefix.size() - 1);
  EXPECT_EQ(r.out, prefix + version + "\n");
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version[0])) &&
              version.find_first_not_of("0123456789.") == std::string::npos)
      << r.out;
  EXPECT_EQ(e2e::ListDir(dir.path()), std::vector<std::string>{});
}

// The language: /e or --lang when given, else the locale (LC_ALL, then
// LC_MESSAGES, then LANG; "en..." is English); every line of the run in it,
// the banner, the message, the detail line and --help alike.
TEST(KelvorCli, LanguageFollowsTheLocaleUnlessAsked) {
  struct Case {
    std::vector<std::string> env;
    std::vector<std::string> args;
    bool english;
  } cases[] = {
      {{"LANG=en_US.UTF-8"}, {"d", "NOSUCH"}, true},
      // French lines are compared as code page 437 bytes, so those cases
      // name no UTF-8 character set.
      {{"LANG=fr_FR"}, {"d", "NOSUCH"}, false},
      {{"LC_ALL=C", "LANG=en_US.UTF-8"}, {"d", "NOSUCH"}, false},
      {{"LC_ALL=", "LC_MESSAGES=en_GB.UTF-8", "LANG=fr_FR.UTF-8"}, {"d", "NOSUCH"}, true},
      {{"LC_ALL=C", "LC_MESSAGES=en_GB.UTF-8"}, {"d", "NOSUCH"}, false},
      {{"LC_MESSAGES=fr_FR", "LANG=en_US"}, {"d", "NOSUCH"}, false},
      {{"LANG=en_US"}, {"d", "NOSUCH", "--lang=fr"}, false},
      {{"LC_ALL=fr_FR.UTF-8"}, {"d", "/e", "NOSUCH"}, true},
      {{"LC_ALL=fr_FR.UTF-8"}, {"d", "NOSUCH", "--lang", "en"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env[0] + " " + c.args.back());
    e2e::TempDir dir;
    e2e::RunResult r = e2e::Kelvor(dir.path(), c.args, c.env);
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.out, c.english ? BANNER_EN + VOLUME_NOT_FOUND_EN : BANNER + VOLUME_NOT_FOUND_FR);
  }
  // --help, a wrong code and a whole-set detail line, under an English
  // locale: no French line anywhere.
  e2e::TempDir dir;
  e2e::RunResult r = e2e::Kelvor(dir.path(), {"--help"}, {"LANG=en_US.UTF-8"});
  EXPECT_EQ(r.out.substr(0, BANNER_EN.size() + USAGE_EN.size()), BANNER_EN + USAGE_EN);
  EXPECT_NE(r.out.find("Other codes and options:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Autres"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("REP"), std::string::npos) << r.out;
  r = e2e::Kelvor(dir.path(), {"q"}, {"LANG=en_US.UTF-8"});
  EXPECT_EQ(r.err, "kelvor: q: unknown code (c, d, x, t or l)\n");
  r = e2e::Kelvor(dir.path(), {"c", "nosuch"}, {"LANG=en_US.UTF-8"});
  EXPECT_EQ(r.out, BANNER_EN + SCRIPT_NOT_FOUND_EN);
  e2e::WriteFile(dir / "SET.1", "");
  r = e2e::Kelvor(dir.path(), {"t", "SET.1"}, {"LANG=en_US.UTF-8"});
  EXPECT_NE(r.status, EXIT_DONE);
  EXPECT_NE(r.err.find("kelvor: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("trouv"), std::string::npos) << r.err;
}

// A locale that is named but not installed cannot be set: its name tells
// the character set, so a UTF-8 one gets the French letters as UTF-8, not
// as raw code page 437 bytes.
TEST(KelvorCli, CharsetOfALocaleNotInstalled) {
  auto as_utf8 = [](std::string text) {
    for (const auto& [cp437, utf8] :
         {std::pair<std::string, std::string>{"\x82", "\xC3\xA9"}, {"\x85", "\xC3\xA0"}}) {
      for (std::size_t at; (at = text.find(cp437)) != std::string::npos;) {
        text.replace(at, 1, utf8);
      }
    }
    return text;
  };
  struct Case {
    const char* lang;
    bool utf8;
  } cases[] = {{"fr_ZZ.UTF-8", true}, {"fr_ZZ.utf8", true}, {"fr_ZZ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    e2e::TempDir dir;
    e2e::RunResult r =
        e2e::Kelvor(dir.path(), {"d", "NOSUCH"},
                    {"LC_ALL=", "LC_CTYPE=", "LC_MESSAGES=", std::string("LANG=") + c.lang});
    EXPECT_EQ(r.status, EXIT_FAILED);
    const std::string french = BANNER + VOLUME_NOT_FOUND_FR;
    EXPECT_EQ(r.out, c.utf8 ? as_utf8(french) : french);
  }
}

// The real program: a warning per ignored name, the run unchanged; "c DIR"
// says what c reads and how to make a script of DIR.
TEST(KelvorCli, IgnoredNamesAndAFolderForAScript) {
  e2e::TempDir dir;
  e2e::RunResult r = e2e::Kelvor(dir.path(), {"d", "vs.0", "nosuch.1"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.out, BANNER + VOLUME_NOT_FOUND_FR);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
            "kelvor: vs.0: avertissement : ignor\x82, un nom donn\x82 plus loin prend sa place\n");
  EXPECT_NE(r.err.find("kelvor: nosuch.1: "), std::string::npos) << r.err;

  ASSERT_EQ(mkdir((dir / "docs").c_str(), 0755), 0);
  r = e2e::Kelvor(dir.path(), {"c", "docs", "/e"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.out, BANNER_EN + SCRIPT_NOT_FOUND_EN);
  EXPECT_EQ(r.err,
            "kelvor: docs.TXT: No such file or directory\n"
            "kelvor: docs: it is a directory; c reads a script, a list of files, made with: "
            "find ./docs -type f > docs.txt; or give c --from docs\n");
  // A missing name that is no directory gets no hint.
  r = e2e::Kelvor(dir.path(), {"c", "nothing", "/e"});
  EXPECT_EQ(r.err, "kelvor: nothing.TXT: No such file or directory\n");
  EXPECT_EQ(e2e::ListDir(dir.path()), std::vector<std::string>{"docs"});
}

// A refused command line: the DOS message and usage text where they
// belong, a detail line naming the argument on standard error,
// status 1, and nothing written, not even with a script and sources there.
TEST(KelvorCli, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // after the banner
    std::string err;
  } cases[] = {
      {{"cc"}, USAGE, "kelvor: cc: code inconnu (c, d, x, t ou l)\n"},
      {{"/e"}, USAGE_EN, "kelvor: /e: unknown code (c, d, x, t or l)\n"},
      {{"cc", "--lang=en"}, USAGE_EN, "kelvor: cc: unknown code (c, d, x, t or l)\n"},
      {{"c", "/m720"}, NO_SCRIPT_NAME + USAGE, ""},
      {{"C", "/english"}, NO_SCRIPT_NAME_EN + USAGE_EN, ""},
      {{"x"}, USAGE, "kelvor: x: indiquez le volume\n"},
      {{"t", "/e"}, USAGE_EN, "kelvor: t: no volume named\n"},
      {{"c", "list", "--bogus"}, USAGE, "kelvor: --bogus: option inconnue\n"},
      {{"x", "VOLARC", "-C"}, "", "kelvor: -C: une valeur doit suivre\n"},
      {{"x", "VOLARC", "/x"}, USAGE, "kelvor: /x: option inconnue\n"},
      {{"l", "VOLARC", "--lang=de"},
       "",
       "kelvor: --lang=de: valeur refus\x82"
       "e\n"},
      {{"c", "list", "-q", "/e"}, "", "kelvor: -q: only with -j\n"},
      {{"c", "list", "..", "/e"},
       "",
       "kelvor: ..: no set name before the first dot (the volumes would be .0, .1, ...)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    e2e::TempDir dir;
    e2e::WriteFile(dir / "list.txt", "A\n");
    e2e::WriteFile(dir / "A", "a");
    e2e::WriteFile(dir / "VOLARC.0", "");
    e2e::RunResult r = e2e::Kelvor(dir.path(), c.args);
    bool english = false;
    for (const std::string& arg : c.args) english |= arg.rfind("/e", 0) == 0 || arg == "--lang=en";
    // x, t and l print no banner.
    bool whole_set = c.args[0] == "x" || c.args[0] == "t" || c.args[0] == "l";
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_EQ(r.out, (whole_set ? "" : english ? BANNER_EN : BANNER) + c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(e2e::ListDir(dir.path()), (std::vector<std::string>{"A", "VOLARC.0", "list.txt"}));
  }
}

TEST(KelvorCli, ScriptNotFound) {
  e2e::TempDir dir;
  e2e::RunResult r = e2e::Kelvor(dir.path(), {"c", "nosuch"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.out, BANNER + SCRIPT_NOT_FOUND);
  r = e2e::Kelvor(dir.path(), {"c", "/e", "nosuch.txt"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.out, BANNER_EN + SCRIPT_NOT_FOUND_EN);
  EXPECT_EQ(e2e::ListDir(dir.path()), std::vector<std::string>{});  // no volume created
}

// Absolute paths for the script, the base name, the volume and -C's
// directory: a set packed from one place into another and restored into a
// third, with a file split across the two volumes. The work file and its
// record stay in the current directory between the runs; only the restored
// files go below the directory, which is made where missing.
TEST(KelvorCli, AbsolutePathsAndARestoreDirectory) {
  e2e::TempDir top;
  const std::string lists = top / "lists", disks = top / "floppy", work = top / "work";
  for (const std::string& d : {lists, disks, work, top / "src", top / "src/app"}) {
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  }
  const std::string text = e2e::MakeData(e2e::DataKind::Text, 3000, 1);
  const std::string raw = e2e::MakeData(e2e::DataKind::Random, 900, 2);
  e2e::WriteFile(top / "src/app/TEXT.TXT", text);
  e2e::WriteFile(top / "src/app/RAW.BIN", raw);
  e2e::WriteFile(lists + "/set.txt", top / "src/app/TEXT.TXT\n" + top / "src/app/RAW.BIN!\n");
  // Stored as everything after the second separator of the absolute path.
  const std::string stored = (top / "src/app").substr(top.path().find('/', 1) + 1);

  e2e::RunOptions in_work = e2e::InDir(work);
  e2e::RunResult packed =
      e2e::Run({e2e::kKelvor, "c", lists + "/set", disks + "/disk", "/m1000"}, in_work);
  ASSERT_EQ(packed.status, EXIT_DONE) << packed.out << packed.err;
  std::vector<std::string> volumes = testvol::ReadVolumes(disks, "disk");
  ASSERT_GE(volumes.size(), 2u);
  EXPECT_EQ(e2e::ListDir(work), std::vector<std::string>{});

  const std::string out = top / "restored/here";
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    e2e::RunResult r =
        e2e::Run({e2e::kKelvor, "d", disks + "/disk." + std::to_string(i), "-C", out}, in_work);
    EXPECT_EQ(r.status, EXIT_DONE) << r.out << r.err;
    if (i + 1 < volumes.size()) {
      EXPECT_TRUE(e2e::Exists(work + "/_.part"));
      EXPECT_FALSE(e2e::Exists(out + "/_.part"));
      EXPECT_FALSE(e2e::Exists(out + "/_"));
    }
  }
  // The last volume's run leaves nothing behind in the working directory.
  EXPECT_EQ(e2e::ListDir(work), std::vector<std::string>{});
  std::string restored = out + "/";
  for (char c : stored) restored += static_cast<char>(std::toupper(c));
  EXPECT_EQ(e2e::ReadFile(restored + "/TEXT.TXT"), text);
  EXPECT_EQ(e2e::ReadFile(restored + "/RAW.BIN"), raw);
}

TEST(KelvorCli, VolumeNotFound) {
  e2e::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"d"}, BANNER + VOLUME_NOT_FOUND_FR},
      {{"D", "/e"}, BANNER_EN + VOLUME_NOT_FOUND_EN},
      {{"d", "nosuch.0", "/E"}, BANNER_EN + VOLUME_NOT_FOUND_EN},
      {{"d", "disks.0"}, BANNER + VOLUME_NOT_FOUND_FR},
  };
  for (const auto& c : cases) {
    e2e::RunResult r = e2e::Kelvor(dir.path(), c.args);
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.out, c.out);
  }
}

// The volume to unpack is found ignoring case; an empty one holds nothing.
TEST(KelvorCli, UnpackingNameFoundIgnoringCase) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "volarc.0", "");
  e2e::RunResult r = e2e::Kelvor(dir.path(), {"d", "VOLARC.0"});
  EXPECT_EQ(r.status, EXIT_DONE);
  EXPECT_EQ(r.out, BANNER);
}

// Stored files only (copied in-process), each in a volume of its own: the
// volumes go past 9 and the further-volume message comes between them.
TEST(KelvorCli, VolumesPastNineAndFurtherVolumeMessage) {
  for (int lang = 0; lang < 2; ++lang) {
    e2e::TempDir dir;
    std::string script;
    for (int i = 0; i < 11; ++i) {
      std::string name = "f";
      name += std::to_string(i);
      e2e::WriteFile(dir / name, name);
      script += name + "!\n";
    }
    e2e::WriteFile(dir / "LIST.TXT", script);
    std::vector<std::string> args = {"c", "list", "out/disks.pak", "/m0"};
    if (lang) args.push_back("/e");
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    e2e::RunResult r = e2e::Kelvor(dir.path(), args);
    EXPECT_EQ(r.status, EXIT_DONE);
    std::string next = lang ? "\n\n\nNext file...\n\n\n" : "\n\n\nFichier suivant...\n\n\n";
    std::string expected = lang ? BANNER_EN : BANNER;
    for (int i = 0; i < 11; ++i) expected += next;
    EXPECT_EQ(r.out, expected);
    std::vector<std::string> volumes;
    for (int i = 0; i <= 11; ++i) volumes.push_back("disks." + std::to_string(i));
    std::sort(volumes.begin(), volumes.end());
    EXPECT_EQ(e2e::ListDir(dir / "out"), volumes);
    EXPECT_EQ(e2e::ReadFile(dir / "out/disks.0"), "");
    EXPECT_EQ(e2e::ReadFile(dir / "out/disks.10"), std::string("\x04\x00"
                                                               "f9!\0"
                                                               "\x02\x00\x00\x00"
                                                               "f9",
                                                               12));
  }
}

TEST(KelvorCli, VolumeThatCannotBeCreated) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "list.txt", "");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"c", "list", "nodir/disks"},
       BANNER + "\nErreur : \x82"
                "criture impossible : nodir/disks.0 (No such file or directory)\n"},
      {{"c", "list", "nodir/disks", "/e"},
       BANNER_EN + "\nError: cannot write nodir/disks.0 (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    e2e::RunResult r = e2e::Kelvor(dir.path(), c.args);
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.out, c.message);
  }
}

TEST(KelvorCli, Utf8Console) {
  e2e::TempDir dir;
  const std::string banner_utf8 = "\n\n\nKELVOR " KELVOR_VERSION
                                  "  Compacteur de fichiers en volumes"
                                  "\nAuteurs : les d\u00e9veloppeurs de kelvor"
                                  "\nLibre de droits : usage, copie et modification permis\n";
  e2e::RunResult r = e2e::Kelvor(dir.path(), {"d"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.out, banner_utf8 +
                       "\nFichier \u00e0 d\u00e9"
                       "compacter introuvable...");
  e2e::WriteFile(dir / "list.txt", "");
  r = e2e::Kelvor(dir.path(), {"c", "list", "nodir/disks"}, {"LANG=C.UTF-8"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.out, banner_utf8 +
                       "\nErreur : \u00e9"
                       "criture impossible : nodir/disks.0 (No such file or directory)\n");
  // The same run under the C locale gives the code page 437 bytes.
  r = e2e::Kelvor(dir.path(), {"c", "list", "nodir/disks"});
  EXPECT_EQ(r.out, BANNER +
                       "\nErreur : \x82"
                       "criture impossible : nodir/disks.0 (No such file or directory)\n");
}

// Paths the user gave are host text: shown as they were under a UTF-8
// locale, not taken for code page 437 and converted a second time; written
// unchanged under the C locale. A character with no code page 437 form is
// shown as "?".
TEST(KelvorCli, HostPathsInMessagesKeepTheirCharacters) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "list.txt", "");
  const std::string missing = "\u00e9t\u00e9/disques";  // été/disques, UTF-8
  e2e::RunResult r = e2e::Kelvor(dir.path(), {"c", "list", missing, "/e"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_NE(
      r.out.find("\nError: cannot write \u00e9t\u00e9/disques.0 (No such file or directory)\n"),
      std::string::npos)
      << r.out;
  // Under LC_ALL=C only control bytes are escaped (C0, DEL and C1, which
  // is 0x80..0x9F); the bytes of the UTF-8 name lie above and go raw.
  r = e2e::Kelvor(dir.path(), {"c", "list", missing, "/e"});
  EXPECT_NE(r.out.find("\nError: cannot write \xC3\xA9t\xC3\xA9/disques.0 (No such"),
            std::string::npos)
      << r.out;
  r = e2e::Kelvor(dir.path(), {"c", "list", "\u65e5/disques", "/e"}, {"LC_ALL=C.UTF-8"});
  EXPECT_NE(r.out.find("\nError: cannot write ?/disques.0 (No such"), std::string::npos) << r.out;
}

}  // namespace
