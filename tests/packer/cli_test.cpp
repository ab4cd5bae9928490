// kelvor's command line and messages: the argument handling as a table of
// cases in-process, the message table in both languages, and the real
// program's exact output bytes and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "in_process.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "volume.h"

namespace {

const std::string BANNER =
    "\n\n\nKELVOR 1.0  Compacteur de fichiers en volumes"
    "\nAuteurs : les d\x82veloppeurs de kelvor"
    "\nLibre de droits : usage, copie et modification permis\n";
const std::string USAGE =
    "\nSyntaxe:\n\tkelvor  c|d  [<script>[.TXT]]  [/m<number>]  [<name>] /e"
    "\n\t\tc          : packing"
    "\n\t\td          : unpacking"
    "\n\t\t<script>   : script-text with filepath each line"
    "\n\t\t<nombre>   : target drive space"
    "\n\t\t<nom>      : filename (full if unpacking)\n"
    "\n\t\t/e         : english unpacking messages\n";
const std::string SCRIPT_NOT_FOUND = "\nErreur : fichier de script introuvable...\n";
const std::string NO_SCRIPT_NAME = "\nIndiquez le nom du fichier de script...\n";
const std::string VOLUME_NOT_FOUND_FR =
    "\nFichier \x85 d\x82"
    "compacter introuvable...";
const std::string VOLUME_NOT_FOUND_EN = "\nFile to unpack not found...";

std::string& captured = printed_output;

// In-process runs in a fresh current directory.
class CliTest : public InProcessTest {};

TEST_F(CliTest, ArgumentTable) {
  ASSERT_EQ(mkdir("lists", 0755), 0);
  ASSERT_EQ(mkdir("dir.v2", 0755), 0);
  e2e::WriteFile("list.txt", "A\n");
  e2e::WriteFile("lists/SET1.TXT", "A\n");
  e2e::WriteFile("dir.v2/list.TXT", "A\n");

  constexpr int NONE = -1;
  struct Case {
    std::vector<const char*> args;  // after the program name
    Action action;
    int ended;                // the status the run ended with, or NONE
    const char* script_path;  // null: none named
    const char* archive;
    std::int32_t capacity;
    int english;
    std::string output;
  } cases[] = {
      {{}, Action::ShowUsage, NONE, nullptr, "VOLARC", 1400000, 0, ""},
      {{"x"}, Action::UnknownCode, NONE, nullptr, "VOLARC", 1400000, 0, ""},
      {{"cd"}, Action::UnknownCode, NONE, nullptr, "VOLARC", 1400000, 0, ""},
      {{"/e"}, Action::UnknownCode, NONE, nullptr, "VOLARC", 1400000, 0, ""},
      {{"C", "list"}, Action::Pack, NONE, "list.txt", "VOLARC", 1400000, 0, ""},
      {{"c", "LIST"}, Action::Pack, NONE, "list.txt", "VOLARC", 1400000, 0, ""},
      {{"c", "list.doc", "disks.pak", "/m720"},
       Action::Pack,
       NONE,
       "list.txt",
       "disks",
       720,
       0,
       ""},
      {{"c", "/M720", "list"}, Action::Pack, NONE, "list.txt", "VOLARC", 720, 0, ""},
      {{"c", "/m720"}, Action::NoScriptName, NONE, nullptr, "VOLARC", 720, 0, ""},
      {{"c"}, Action::NoScriptName, NONE, nullptr, "VOLARC", 1400000, 0, ""},
      {{"c", "nosuch"}, Action::Pack, EXIT_FAILED, nullptr, "VOLARC", 1400000, 0, SCRIPT_NOT_FOUND},
      // The check is made when the script argument is met: what follows is not read.
      {{"c", "/e", "nosuch", "/m5"},
       Action::Pack,
       EXIT_FAILED,
       nullptr,
       "VOLARC",
       1400000,
       1,
       SCRIPT_NOT_FOUND},
      {{"c", "list", "/english"}, Action::Pack, NONE, "list.txt", "VOLARC", 1400000, 1, ""},
      {{"c", "list", "/Eanything"}, Action::Pack, NONE, "list.txt", "VOLARC", 1400000, 1, ""},
      {{"c", "list", "/m", "720"}, Action::Pack, NONE, "list.txt", "720", 0, 0, ""},
      {{"c", "list", "/mode"}, Action::Pack, NONE, "list.txt", "VOLARC", 0, 0, ""},
      {{"c", "list", "a.b.c"}, Action::Pack, NONE, "list.txt", "a", 1400000, 0, ""},
      {{"c", "list", "first", "second.x"},
       Action::Pack,
       NONE,
       "list.txt",
       "second",
       1400000,
       0,
       ""},
      // Unknown options: the usage text each time, and parsing goes on.
      {{"c", "/x", "list", "/", "/m9"},
       Action::Pack,
       NONE,
       "list.txt",
       "VOLARC",
       9,
       0,
       USAGE + USAGE},
      // The cut at the first dot is made in the last path component only.
      {{"c", "./lists/set1.doc", "../out/disks.pak"},
       Action::Pack,
       NONE,
       "./lists/SET1.TXT",
       "../out/disks",
       1400000,
       0,
       ""},
      {{"c", "dir.v2/list", "dir.v2\\vol.x"},
       Action::Pack,
       NONE,
       "dir.v2/list.TXT",
       "dir.v2\\vol",
       1400000,
       0,
       ""},
      {{"c", "DIR.V2\\LIST"}, Action::Pack, NONE, "dir.v2/list.TXT", "VOLARC", 1400000, 0, ""},
      {{"d"}, Action::Unpack, NONE, nullptr, "VOLARC", 1400000, 0, ""},
      {{"D", "disks.0", "/e"}, Action::Unpack, NONE, nullptr, "disks.0", 1400000, 1, ""},
      {{"d", "/m720"}, Action::Unpack, NONE, nullptr, "/m720", 1400000, 0, ""},
      {{"d", "a.b.c", "later.1"}, Action::Unpack, NONE, nullptr, "later.1", 1400000, 0, ""},
      {{"d", "/x"}, Action::Unpack, NONE, nullptr, "/x", 1400000, 0, ""},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const char* a : c.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    ResetOptions();
    captured.clear();
    std::vector<const char*> argv = {"kelvor"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    int ended = NONE;
    try {
      EXPECT_EQ(ParseArguments(static_cast<int>(argv.size()), argv.data()), c.action);
    } catch (const RunEnded& e) {
      ended = e.status;
    }
    EXPECT_EQ(ended, c.ended);
    if (c.script_path) {
      ASSERT_NE(script_path, nullptr);
      EXPECT_EQ(std::string(script_path), c.script_path);
    } else {
      EXPECT_EQ(script_path, nullptr);
    }
    EXPECT_EQ(archive_name, c.archive);
    EXPECT_EQ(volume_capacity, c.capacity);
    EXPECT_EQ(english, c.english);
    EXPECT_EQ(captured, c.output);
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
       "\nErreur : fichier de script introuvable...\n"},
      {Message::NoScriptName, "\nIndiquez le nom du fichier de script...\n",
       "\nIndiquez le nom du fichier de script...\n"},
      {Message::CannotWrite,
       "\nErreur : \x82"
       "criture impossible : %s (%s)\n",
       "\nError : cannot write %s (%s)\n"},
      {Message::NameTooLong, "\nErreur : nom trop long : %s\n", "\nError : name too long : %s\n"},
      {Message::DamagedVolume, "\nErreur : fichier %s endommag\x82 (%s)\n",
       "\nError : damaged file %s (%s)\n"},
      {Message::UnsafeName, "\nErreur : nom refus\x82 hors du r\x82pertoire : %s\n",
       "\nError : name refused, outside the directory : %s\n"},
      {Message::CannotRead, "\nErreur : lecture impossible : %s (%s)\n",
       "\nError : cannot read %s (%s)\n"},
  };
  for (const auto& c : cases) {
    english = 0;
    EXPECT_STREQ(MessageText(c.message), c.french);
    english = 1;
    EXPECT_STREQ(MessageText(c.message), c.english);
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
            "\nError : cannot write %s%s ()\n"
            "\nUnpacking DATA\\X.DAT\n");
}

// The real program.

e2e::RunResult Kelvor(const e2e::TempDir& dir, std::vector<std::string> args,
                      std::vector<std::string> env = {}) {
  args.insert(args.begin(), e2e::kKelvor);
  e2e::RunOptions options;
  options.cwd = dir.path();
  options.env = std::move(env);
  return e2e::Run(args, options);
}

TEST(KelvorCli, BannerAndUsage) {
  e2e::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{}, EXIT_DONE}, {{"x"}, EXIT_USAGE}, {{"cc"}, EXIT_USAGE}, {{"/e"}, EXIT_USAGE}};
  for (const auto& c : cases) {
    e2e::RunResult r = Kelvor(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, BANNER + USAGE);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(e2e::ListDir(dir.path()), std::vector<std::string>{});
}

TEST(KelvorCli, PackingArgumentFailures) {
  e2e::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"c", "/m720"}, EXIT_USAGE, BANNER + NO_SCRIPT_NAME + USAGE},
      {{"C", "/english"}, EXIT_USAGE, BANNER + NO_SCRIPT_NAME + USAGE},
      {{"c", "nosuch"}, EXIT_FAILED, BANNER + SCRIPT_NOT_FOUND},
      {{"c", "/e", "nosuch.txt"}, EXIT_FAILED, BANNER + SCRIPT_NOT_FOUND},
      {{"c", "/x", "nosuch"}, EXIT_FAILED, BANNER + USAGE + SCRIPT_NOT_FOUND},
  };
  for (const auto& c : cases) {
    e2e::RunResult r = Kelvor(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
  EXPECT_EQ(e2e::ListDir(dir.path()), std::vector<std::string>{});  // no volume created
}

TEST(KelvorCli, VolumeNotFound) {
  e2e::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"d"}, BANNER + VOLUME_NOT_FOUND_FR},
      {{"D", "/e"}, BANNER + VOLUME_NOT_FOUND_EN},
      {{"d", "/m720", "/E"}, BANNER + VOLUME_NOT_FOUND_EN},
      {{"d", "disks.0"}, BANNER + VOLUME_NOT_FOUND_FR},
  };
  for (const auto& c : cases) {
    e2e::RunResult r = Kelvor(dir, c.args);
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.out, c.out);
  }
}

// The volume to unpack is found ignoring case; an empty one holds nothing.
TEST(KelvorCli, UnpackingNameFoundIgnoringCase) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "volarc.0", "");
  e2e::RunResult r = Kelvor(dir, {"d", "VOLARC.0"});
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
    e2e::RunResult r = Kelvor(dir, args);
    EXPECT_EQ(r.status, EXIT_DONE);
    std::string next = lang ? "\n\n\nNext file...\n\n\n" : "\n\n\nFichier suivant...\n\n\n";
    std::string expected = BANNER;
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
       "\nErreur : \x82"
       "criture impossible : nodir/disks.0 (No such file or directory)\n"},
      {{"c", "list", "nodir/disks", "/e"},
       "\nError : cannot write nodir/disks.0 (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    e2e::RunResult r = Kelvor(dir, c.args);
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(r.out, BANNER + c.message);
  }
}

TEST(KelvorCli, Utf8Console) {
  e2e::TempDir dir;
  const std::string banner_utf8 =
      "\n\n\nKELVOR 1.0  Compacteur de fichiers en volumes"
      "\nAuteurs : les d\u00e9veloppeurs de kelvor"
      "\nLibre de droits : usage, copie et modification permis\n";
  e2e::RunResult r = Kelvor(dir, {"d"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.out, banner_utf8 +
                       "\nFichier \u00e0 d\u00e9"
                       "compacter introuvable...");
  e2e::WriteFile(dir / "list.txt", "");
  r = Kelvor(dir, {"c", "list", "nodir/disks"}, {"LANG=C.UTF-8"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.out, banner_utf8 +
                       "\nErreur : \u00e9"
                       "criture impossible : nodir/disks.0 (No such file or directory)\n");
  // The same run under the C locale gives the code page 437 bytes.
  r = Kelvor(dir, {"c", "list", "nodir/disks"});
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
  e2e::RunResult r = Kelvor(dir, {"c", "list", missing, "/e"}, {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_NE(
      r.out.find("\nError : cannot write \u00e9t\u00e9/disques.0 (No such file or directory)\n"),
      std::string::npos)
      << r.out;
  r = Kelvor(dir, {"c", "list", missing, "/e"});
  EXPECT_NE(r.out.find("\nError : cannot write " + missing + ".0 (No such"), std::string::npos)
      << r.out;
  r = Kelvor(dir, {"c", "list", "\u65e5/disques", "/e"}, {"LC_ALL=C.UTF-8"});
  EXPECT_NE(r.out.find("\nError : cannot write ?/disques.0 (No such"), std::string::npos) << r.out;
}

}  // namespace
