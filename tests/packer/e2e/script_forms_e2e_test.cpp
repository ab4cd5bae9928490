// Script items the packer takes as they are written: one file listed twice,
// items in code page 437, and a zero byte inside an item. Each runs the real
// program and looks at the volume's bytes and the lines on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "test_volumes.h"

namespace {

using testvol::MakeEntry;

e2e::RunResult Kelvor(const e2e::TempDir& dir, const std::vector<std::string>& args,
                      const std::string& where = "") {
  std::vector<std::string> argv = {e2e::kKelvor};
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::Run(argv, e2e::InDir(where.empty() ? dir.path() : where));
}

// One file listed twice, by the same path, in another case, through a hard
// link, with "!" and without: both entries restore the same bytes, so the
// set is packed as listed. Two distinct files under one name are refused.
TEST(ScriptForms, OneFileListedTwicePacksAsListed) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "A", "alpha");
  ASSERT_EQ(mkdir((dir / "x").c_str(), 0755), 0);
  ASSERT_EQ(link((dir / "A").c_str(), (dir / "x/A").c_str()), 0);
  e2e::WriteFile(dir / "list.TXT", "A!\nA!\na!\n./x/A!\n");
  e2e::RunResult r = Kelvor(dir, {"c", "list"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(e2e::WithoutPackSummary(r.err), "");
  const std::string a = MakeEntry("A!", "alpha");
  EXPECT_EQ(e2e::ReadFile(dir / "VOLARC.0"), a + a + MakeEntry("a!", "alpha") + a);

  // Compressed once and stored once: the entries differ, the file is one.
  e2e::WriteFile(dir / "list.TXT", "A\nA!\n");
  r = Kelvor(dir, {"c", "list"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<testvol::VolumeEntry> entries =
      testvol::ParseWholeVolume(e2e::ReadFile(dir / "VOLARC.0"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "A");
  EXPECT_EQ(entries[1], (testvol::VolumeEntry{0, "A!", "alpha"}));

  // A copy is another file: its entry would be restored over the first.
  ASSERT_EQ(mkdir((dir / "y").c_str(), 0755), 0);
  e2e::WriteFile(dir / "y/A", "alpha");
  e2e::WriteFile(dir / "list.TXT", "A!\n./y/A!\n");
  std::string before = e2e::ReadFile(dir / "VOLARC.0");
  r = Kelvor(dir, {"c", "list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kelvor: ./y/A!: enregistr\x82 sous A!, comme A!\n");
  EXPECT_EQ(e2e::ReadFile(dir / "VOLARC.0"), before);
}

// An item that is no UTF-8 is code page 437 text: it names the file whose
// UTF-8 name is that text, else the file its bytes name; its stored name is
// those bytes. UTF-8 with a character code page 437 lacks is stored as its
// bytes too, with a warning that says what it restores as.
TEST(ScriptForms, CodePage437Items) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "CAF\xC3\xA9.TXT", "the UTF-8 name");
  e2e::WriteFile(dir / "CAF\x82.TXT", "the raw bytes");
  e2e::WriteFile(dir / "R\x82SUM\x82", "raw only");
  e2e::WriteFile(dir / "price\xE2\x82\xAC", "euro");
  e2e::WriteFile(dir / "list.TXT", "CAF\x82.TXT!\r\nR\x82SUM\x82!\r\nprice\xE2\x82\xAC!\r\n");
  e2e::RunResult r = Kelvor(dir, {"c", "list"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Under LC_ALL=C only the bytes 0x80..0x9F of a name are escaped.
  EXPECT_EQ(e2e::WithoutPackSummary(r.err),
            "kelvor: price\xE2\\x82\xAC!: avertissement : caract\x8Are sans forme en page de code "
            "437, restitu\x82 sous PRICE\xCE\\x93\xC3\xA9\xC2\xBC\n");
  EXPECT_EQ(e2e::ReadFile(dir / "VOLARC.0"), MakeEntry("CAF\x82.TXT!", "the UTF-8 name") +
                                                 MakeEntry("R\x82SUM\x82!", "raw only") +
                                                 MakeEntry("price\xE2\x82\xAC!", "euro"));

  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  r = Kelvor(dir, {"d", "../VOLARC.0"}, dir / "out");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(e2e::ListDir(dir / "out"),
            (std::vector<std::string>{"CAF\xC3\xA9.TXT", "PRICE\xCE\x93\xC3\xA9\xC2\xBC",
                                      "R\xC3\xA9SUM\xC3\xA9"}));
  EXPECT_EQ(e2e::ReadFile(dir / "out/R\xC3\xA9SUM\xC3\xA9"), "raw only");
}

// A zero byte ends its item, as it ends a string: the bytes after it up to
// the next separator are no item of their own, and a run of bytes that
// begins with one holds none. Each is told once.
TEST(ScriptForms, ZeroByteEndsAnItem) {
  for (const char* jobs : {"", "-j2"}) {
    SCOPED_TRACE(jobs);
    e2e::TempDir dir;
    e2e::WriteFile(dir / "A", "alpha");
    e2e::WriteFile(dir / "B", "bravo");
    e2e::WriteFile(dir / "C", "charlie");
    e2e::WriteFile(dir / "junk", "never packed");
    e2e::WriteFile(dir / "list.TXT", std::string("A!\0junk B!\n\0C!\n", 15));
    std::vector<std::string> args = {"c", "list"};
    if (*jobs) args.push_back(jobs);
    e2e::RunResult r = Kelvor(dir, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(e2e::WithoutPackSummary(r.err),
              "kelvor: A!\\x00junk: avertissement : un octet nul finit l'\x82l\x82ment, la suite "
              "(junk) est ignor\x82"
              "e\n"
              "kelvor: \\x00C!: avertissement : commence par un octet nul, ignor\x82\n");
    EXPECT_EQ(e2e::ReadFile(dir / "VOLARC.0"), MakeEntry("A!", "alpha") + MakeEntry("B!", "bravo"));
  }
}

}  // namespace
