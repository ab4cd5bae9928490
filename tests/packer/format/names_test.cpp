// The name rules: the stored name of a script's item, the checks of a
// stored name before it is restored, kelvor's own reserved names, the host
// path and the shown form of a stored name, and the cut at the first dot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/entry.h"
#include "format/names.h"

namespace {

struct NameCase {
  const char* item;  // without the "!"
  bool stored;
  const char* name;  // the name field without its terminator; null: refused
  NameCheck check;
};

TEST(StoredName, Rule) {
  const NameCase cases[] = {
      {"C:\\APP\\DATA\\MAP.DAT", false, "DATA\\MAP.DAT", NameCheck::Ok},
      {"DATA\\SUB\\FILE.DAT", false, "FILE.DAT", NameCheck::Ok},  // counts, not meaning
      {"A:\\FILE.DAT", false, "FILE.DAT", NameCheck::Ok},
      {"DATA/FILE.DAT", false, "FILE.DAT", NameCheck::Ok},
      {"README", false, "README", NameCheck::Ok},
      {"./x/y", false, "y", NameCheck::Ok},
      {"./x", false, "x", NameCheck::Ok},
      {"/opt/app/data/x.bin", false, "app\\data\\x.bin", NameCheck::Ok},
      {"c:/App/Data/Sub/Map.dat", false, "Data\\Sub\\Map.dat", NameCheck::Ok},
      {"top\\mid/low\\leaf", false, "low\\leaf", NameCheck::Ok},
      {"C:\\APP\\SETUP.EXE", true, "SETUP.EXE!", NameCheck::Ok},
      {"SETUP.EXE", true, "SETUP.EXE!", NameCheck::Ok},
      {"a//b", false, "b", NameCheck::Ok},
      {"DATA\\", false, nullptr, NameCheck::NotRestorable},
      {"a/b/", false, nullptr, NameCheck::NotRestorable},
      {"a/b//c", false, nullptr, NameCheck::NotRestorable},
      {"a/b/../../etc/passwd", false, nullptr, NameCheck::NotRestorable},
      {"a/b/x/..", false, nullptr, NameCheck::NotRestorable},
      {"a/b/.", false, nullptr, NameCheck::NotRestorable},
      // Names the unpacking run refuses: a drive, control bytes, the work
      // file and the record of a split file's first part.
      {"C:FILE.DAT", false, nullptr, NameCheck::NotRestorable},
      {"C:\\APP\\D:X", false, nullptr, NameCheck::NotRestorable},
      {"A\\B\\TAB\tX", false, nullptr, NameCheck::NotRestorable},
      {"A\\B\\_", false, nullptr, NameCheck::NotRestorable},
      {"A\\B\\_.part", true, nullptr, NameCheck::NotRestorable},
      {"A\\B\\_.PART\\X", false, nullptr, NameCheck::NotRestorable},
      {"A\\B\\_X", false, "_X", NameCheck::Ok},
  };
  for (const auto& c : cases) {
    char name[NAME_FIELD_MAX];
    int length = -1;
    NameCheck check = MakeStoredName(c.item, c.stored, name, length);
    EXPECT_EQ(check, c.check) << c.item;
    if (c.name && check == NameCheck::Ok) {
      EXPECT_EQ(std::string(name), c.name) << c.item;
      EXPECT_EQ(length, static_cast<int>(std::string(c.name).size())) << c.item;
    }
  }
}

TEST(StoredName, LengthLimitCountsTheStoredMark) {
  const std::string n81(81, 'n'), n82(82, 'n'), n80(80, 's');
  char name[NAME_FIELD_MAX];
  int length = 0;
  EXPECT_EQ(MakeStoredName("C:\\APP\\" + n81, false, name, length), NameCheck::Ok);
  EXPECT_EQ(length, 81);
  EXPECT_EQ(MakeStoredName("C:\\APP\\" + n82, false, name, length), NameCheck::TooLong);
  EXPECT_EQ(MakeStoredName(n80, true, name, length), NameCheck::Ok);
  EXPECT_EQ(std::string(name), n80 + "!");
  EXPECT_EQ(MakeStoredName(n81, true, name, length), NameCheck::TooLong);
  // Only the stored name counts: a long host path is fine.
  EXPECT_EQ(MakeStoredName("/" + std::string(300, 'd') + "/" + n81, false, name, length),
            NameCheck::Ok);
}

TEST(SafeNames, AcceptsNamesBelowTheDirectory) {
  for (const char* name : {"X", "DATA\\SUB\\X.DAT", "A/B", "...", "A..B\\.C", "CAF\x82", "__"}) {
    EXPECT_TRUE(IsSafeName(name)) << name;
    EXPECT_TRUE(IsRestorableName(name)) << name;
  }
}

TEST(SafeNames, RefusesNamesThatLeaveOrEscapeTheDirectory) {
  for (const char* name : {"",   "..\\X",  "\\ETC\\X",     "/ETC/X",    "C:X",     "C:\\X",
                           "X:", "A:B\\C", "A\\..\\..\\X", "A/../../X", "A\\../X", "..",
                           ".",  ".\\X",   "A\\.\\X",      "A\\\\X",    "A//X",    "X\\",
                           "X/", "A\\..",  "A\x1B[2J",     "A\nB",      "A\x7F"}) {
    EXPECT_FALSE(IsSafeName(name)) << name;
    EXPECT_FALSE(IsRestorableName(name)) << name;
  }
}

// kelvor's own files are never restored over, in any case, nor below a
// directory of their name; names that only begin like them are files.
TEST(ReservedNames, OwnFilesAreNotRestorable) {
  struct Case {
    const char* name;
    bool reserved;
  } cases[] = {
      {"_", true},         {"_.part", true},       {"_.PART", true},   {"_.Part.New", true},
      {"_.PART\\X", true}, {"_.part.new/X", true}, {"_.lock", true},   {"_.LOCK\\A", true},
      {"__", false},       {"_X", false},          {"_.partx", false}, {"_.lock2", false},
      {"A\\_", false},     {"A\\_.PART", false},   {"X_.PART", false}, {"_.par", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsReservedName(c.name), c.reserved) << c.name;
    EXPECT_TRUE(IsSafeName(c.name)) << c.name;
    EXPECT_EQ(IsRestorableName(c.name), !c.reserved) << c.name;
  }
}

TEST(SafeNames, HostNameUsesSlashesAndUtf8) {
  char host[HOST_NAME_MAX_SIZE];
  HostName("DATA\\SUB\\X.DAT", host);
  EXPECT_STREQ(host, "DATA/SUB/X.DAT");
  HostName("CAF\x82\\\x9A\xE1\xB0", host);  // é, Ü, ß, a shade block
  EXPECT_STREQ(host, "CAF\xC3\xA9/\xC3\x9C\xC3\x9F\xE2\x96\x91");
  // The longest name in its longest form still fits.
  std::string longest(NAME_FIELD_MAX - 1, '\xB0');
  HostName(longest.c_str(), host);
  EXPECT_EQ(std::strlen(host), 3u * longest.size());
}

TEST(SafeNames, ShownNameEscapesWhatATerminalTakesForControl) {
  struct Case {
    const char* name;  // code page 437, as read from a volume
    const char* on_utf8;
    const char* elsewhere;
  } cases[] = {
      // 0x82 (e acute) lies in the C1 range of an 8-bit terminal.
      {"A\x1B[2J\x82", "A\\x1B[2J\x82", "A\\x1B[2J\\x82"},
      {"BEL\x07\x7F", "BEL\\x07\\x7F", "BEL\\x07\\x7F"},
      // From 0xA0 on, code page 437 prints raw.
      {"\xA0\xE1\xB0\xFF", "\xA0\xE1\xB0\xFF", "\xA0\xE1\xB0\xFF"},
      {"\x9F\xA0", "\x9F\xA0", "\\x9F\xA0"},
      // 0x9B is CSI to an 8-bit terminal; on a UTF-8 console print() shows
      // it as the cent sign, so it stays.
      {"X\x9B"
       "2J",
       "X\x9B"
       "2J",
       "X\\x9B"
       "2J"},
      {"PLAIN\\NAME.TXT", "PLAIN\\NAME.TXT", "PLAIN\\NAME.TXT"},
  };
  for (const auto& c : cases) {
    char shown[SHOWN_NAME_MAX_SIZE];
    EscapeNameForConsole(c.name, true, shown, sizeof shown);
    EXPECT_STREQ(shown, c.on_utf8) << c.name;
    EscapeNameForConsole(c.name, false, shown, sizeof shown);
    EXPECT_STREQ(shown, c.elsewhere) << c.name;
  }
  // The longest name, every byte escaped, still fits; a smaller buffer cuts.
  std::string longest(NAME_FIELD_MAX - 1, '\x9B');
  char shown[SHOWN_NAME_MAX_SIZE];
  EscapeNameForConsole(longest.c_str(), false, shown, sizeof shown);
  EXPECT_EQ(std::strlen(shown), 4u * longest.size());
  EscapeNameForConsole("ABCDEF", false, shown, 4);
  EXPECT_STREQ(shown, "ABC");
}

TEST(SafeNames, HostNamesShownWithoutControlBytes) {
  struct Case {
    const char* host;  // as the user or the script gives it
    const char* on_utf8;
    const char* elsewhere;
  } cases[] = {
      // Elsewhere only the C1 range is escaped: 0xC3 goes raw, 0xA9 too.
      {"caf\xC3\xA9.txt", "caf\x82.txt", "caf\xC3\xA9.txt"},
      {"\xC3\x80", "?", "\xC3\\x80"},
      {"a\x1B]0;x\x07/b", "a\\x1B]0;x\\x07/b", "a\\x1B]0;x\\x07/b"},
      // U+009B, the C1 CSI in UTF-8, and a raw 0x9B, which is no UTF-8.
      {"c\xC2\x9B"
       "2J",
       "c\\xC2\\x9B"
       "2J",
       "c\xC2\\x9B"
       "2J"},
      {"r\x9B"
       "2J",
       "r\\x9B"
       "2J",
       "r\\x9B"
       "2J"},
      // A character code page 437 lacks is no control: shown as "?".
      {"\xE6\x97\xA5.txt", "?.txt", "\xE6\\x97\xA5.txt"},
      {"cut\xC3", "cut\\xC3", "cut\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeHostForConsole(c.host, true), c.on_utf8) << c.host;
    EXPECT_EQ(EscapeHostForConsole(c.host, false), c.elsewhere) << c.host;
  }
}

TEST(StoredName, HostNamesBecomeCodePage437) {
  const NameCase cases[] = {
      {"./app/caf\xC3\xA9.txt", false, "caf\x82.txt", NameCheck::Ok},
      {"top/dir/\xC3\x9C\xC3\x9F/\xE2\x96\x91", true, "\x9A\xE1\\\xB0!", NameCheck::Ok},
      // An item that is no UTF-8 was written in code page 437: its bytes
      // are the name, whichever part they stand in.
      {"a/b/latin1\xE9", false, "latin1\xE9", NameCheck::Ok},
      {"C:\\APP\\CAF\x82\\R\x82SUM\x82.TXT", false, "CAF\x82\\R\x82SUM\x82.TXT", NameCheck::Ok},
      {"/\xFF\xFE/dir/caf\xC3\xA9", false, "dir\\caf\xC3\xA9", NameCheck::Ok},
      {"a/b/over\xC1\xA9", false, "over\xC1\xA9", NameCheck::Ok},  // overlong
      {"a/b/cut\xC3", false, "cut\xC3", NameCheck::Ok},            // cut short
      // UTF-8 with a character code page 437 lacks keeps its bytes too.
      {"a/b/euro\xE2\x82\xAC", false, "euro\xE2\x82\xAC", NameCheck::Ok},
      {"a/b/emoji\xF0\x9F\x98\x80", true, "emoji\xF0\x9F\x98\x80!", NameCheck::Ok},
      // A control byte is still refused, in whatever form.
      {"a/b/bel\x07\xE9", false, nullptr, NameCheck::NotRestorable},
  };
  for (const auto& c : cases) {
    char name[NAME_FIELD_MAX];
    int length = -1;
    NameCheck check = MakeStoredName(c.item, c.stored, name, length);
    EXPECT_EQ(check, c.check) << c.item;
    if (c.name && check == NameCheck::Ok) {
      EXPECT_STREQ(name, c.name) << c.item;
    }
  }
  // The limit counts code page 437 bytes: 81 two-byte letters fit.
  std::string wide;
  for (int i = 0; i < NAME_FIELD_MAX - 1; ++i) wide += "\xC3\xA9";
  char name[NAME_FIELD_MAX];
  int length = -1;
  EXPECT_EQ(MakeStoredName(wide, false, name, length), NameCheck::Ok);
  EXPECT_EQ(length, NAME_FIELD_MAX - 1);
  EXPECT_EQ(MakeStoredName(wide, true, name, length), NameCheck::TooLong);
}

TEST(SafeNames, ControlCharactersInHostPaths) {
  struct Case {
    const char* host;
    bool control;
  } cases[] = {
      {"plain/path.txt", false}, {"caf\xC3\xA9/x", false}, {"a\x1B[2J", true},
      {"bell\x07", true},        {"del\x7F", true},        {"c1\xC2\x9B", true},
      {"nbsp\xC2\xA0", false},   {"lone\x9B", false},  // no UTF-8: left to the name rule
      {"\xC3\x89", false},                             // É: 0x89 only as a continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(HasControlCharacters(c.host), c.control) << c.host;
}

TEST(StoredName, RestoredNameKeyIgnoresCaseAndTheStoredMark) {
  EXPECT_EQ(RestoredNameKey("xt_CONNMARK.h"), RestoredNameKey("xt_connmark.h"));
  EXPECT_EQ(RestoredNameKey("Data\\Read.me!"), RestoredNameKey("DATA\\READ.ME"));
  // DOS upper-cases ASCII letters only: e acute and E acute stay two files.
  EXPECT_NE(RestoredNameKey("caf\x82"), RestoredNameKey("CAF\x90"));
  EXPECT_NE(RestoredNameKey("a\\b"), RestoredNameKey("ab"));
}

TEST(Names, CutAtFirstDotOfLastComponent) {
  struct Case {
    const char* name;
    const char* cut;
  } cases[] = {
      {"list.doc", "list"},
      {"a.b.c", "a"},
      {"list", "list"},
      {"./lists/set1", "./lists/set1"},
      {"../out/disks", "../out/disks"},
      {"dir.v2/list.txt", "dir.v2/list"},
      {"C:\\DIR.X\\SET.TXT", "C:\\DIR.X\\SET"},
      {".pak", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutAtFirstDot(c.name), c.cut) << c.name;
}

// A user-given name cuts at "/" and "\" alike; a host path at "/" alone,
// where a "\" belongs to the name. The directory part and the last
// component put together give the path back.
TEST(Names, LastComponentOfANameAndOfAHostPath) {
  struct Case {
    const char* path;
    const char* either;            // LastComponent
    const char* host;              // HostLastComponent
    const char* either_directory;  // DirectoryPart
    const char* host_directory;    // HostDirectoryPart
  } cases[] = {
      {"", "", "", "", ""},
      {"VOLARC", "VOLARC", "VOLARC", "", ""},
      {"out/VOLARC.0", "VOLARC.0", "VOLARC.0", "out/", "out/"},
      {"/VOLARC", "VOLARC", "VOLARC", "/", "/"},
      {"a/b/c", "c", "c", "a/b/", "a/b/"},
      {"out/", "", "", "out/", "out/"},
      {"DISKS\\SET", "SET", "DISKS\\SET", "DISKS\\", ""},
      {"out/DISKS\\SET", "SET", "DISKS\\SET", "out/DISKS\\", "out/"},
      {"C:\\OUT\\", "", "C:\\OUT\\", "C:\\OUT\\", ""},
      {"a\\b/c", "c", "c", "a\\b/", "a\\b/"},
      {"a/b\\c", "c", "b\\c", "a/b\\", "a/"},
  };
  for (const auto& c : cases) {
    std::string_view path = c.path;
    EXPECT_EQ(LastComponent(path), c.either) << c.path;
    EXPECT_EQ(HostLastComponent(path), c.host) << c.path;
    EXPECT_EQ(path.substr(HostLastComponentStart(path)), c.host) << c.path;
    EXPECT_EQ(path.substr(LastComponentStart(path)), c.either) << c.path;
    EXPECT_EQ(DirectoryPart(path), c.either_directory) << c.path;
    EXPECT_EQ(HostDirectoryPart(path), c.host_directory) << c.path;
  }
}

TEST(Names, WithoutStoredMark) {
  struct Case {
    const char* name;
    const char* bare;
  } cases[] = {
      {"README.TXT!", "README.TXT"},
      {"README.TXT", "README.TXT"},
      {"DIR\\A.DAT!", "DIR\\A.DAT"},
      {"A!!", "A!"},
      {"!A", "!A"},
      {"!", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutStoredMark(c.name), c.bare) << c.name;
  // A script's item is read the same way: the mark says "store".
  EXPECT_FALSE(ReadItem("DATA\\MAP.DAT!").compress);
  EXPECT_EQ(ReadItem("DATA\\MAP.DAT!").path, "DATA\\MAP.DAT");
  EXPECT_TRUE(ReadItem("DATA\\MAP.DAT").compress);
}

}  // namespace
