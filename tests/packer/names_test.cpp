// The name rules: the stored name of a script's item, the checks of a
// stored name before it is restored, kelvor's own reserved names, the host
// path and the shown form of a stored name, and the cut at the first dot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "entry.h"
#include "names.h"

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

TEST(SafeNames, ShownNameHidesControlBytes) {
  char shown[NAME_FIELD_MAX];
  ShownName("A\x1B[2J\x82", shown, sizeof shown);
  EXPECT_STREQ(shown, "A?[2J\x82");
  ShownName("ABCDEF", shown, 4);
  EXPECT_STREQ(shown, "ABC");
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

}  // namespace
