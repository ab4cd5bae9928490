// The command line's edge cases on the real program, one row each: the
// arguments, the volumes written (their bytes), the messages on standard
// output after the banner, the lines on standard error and the status.
// Every row packs the same script of two stored files, so that each volume
// is known to the byte without running an encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e.h"
#include "expected_banner.h"
#include "test_volumes.h"

namespace {

using namespace expected;

using testvol::MakeEntry;

const std::string NEXT_FR = "\n\n\nFichier suivant...\n\n\n";
const std::string NEXT_EN = "\n\n\nNext file...\n\n\n";
const std::string NOT_FOUND_FR =
    "\nFichier \x85 d\x82"
    "compacter introuvable...";
const std::string NOT_FOUND_EN = "\nFile to unpack not found...";
const std::string UNKNOWN_FR =
    ": avertissement : option inconnue, ignor\x82"
    "e\n";
const std::string UNKNOWN_EN = ": warning: unknown option, ignored\n";
const std::string NO_SIZE_FR = ": avertissement : aucune taille lue : un fichier par volume\n";
const std::string NO_SIZE_EN = ": warning: no size read: one file per volume\n";

// The script and its two files; each entry costs its name, 7 bytes and its
// data: 14 bytes for A, 16 for B.
const std::string A = MakeEntry("A!", "alpha");
const std::string B = MakeEntry("B!", "bravo!!");

using Volumes = std::map<std::string, std::string>;

struct Case {
  std::vector<std::string> args;
  Volumes volumes;  // every volume the run leaves, by name
  std::string out;  // after the banner
  std::string err;
  int status;
};

const Case CASES[] = {
    // The code and the options in either case; the script found ignoring case.
    {{"C", "LIST"}, {{"VOLARC.0", A + B}}, "", "", 0},
    // The script and base names cut at their first dot; the size as given.
    {{"c", "list.doc", "disks.pak", "/m20"}, {{"disks.0", A}, {"disks.1", B}}, NEXT_FR, "", 0},
    {{"c", "list", "a.b.c"}, {{"a.0", A + B}}, "", "", 0},
    {{"c", "list", "first", "second.x"},
     {{"second.0", A + B}},
     "",
     "kelvor: first: avertissement : ignor\x82, un nom donn\x82 plus loin prend sa place\n",
     0},
    // /english is /e.
    {{"c", "list", "/english", "/M20"}, {{"VOLARC.0", A}, {"VOLARC.1", B}}, NEXT_EN, "", 0},
    // The number stands in the /m argument: alone, /m gives 0 and 720 is the base name.
    {{"c", "list", "/m", "720"},
     {{"720.0", ""}, {"720.1", A}, {"720.2", B}},
     NEXT_FR + NEXT_FR,
     "kelvor: /m" + NO_SIZE_FR,
     0},
    {{"c", "list", "/mode", "/e"},
     {{"VOLARC.0", ""}, {"VOLARC.1", A}, {"VOLARC.2", B}},
     NEXT_EN + NEXT_EN,
     "kelvor: /mode" + NO_SIZE_EN,
     0},
    // Blanks before the number and after it are read as blanks.
    {{"c", "list", "/m 100"}, {{"VOLARC.0", A + B}}, "", "", 0},
    {{"c", "list", "/m100 "}, {{"VOLARC.0", A + B}}, "", "", 0},
    {{"c", "list", "/m+30"}, {{"VOLARC.0", A + B}}, "", "", 0},
    // Reading stops at the first character that is no digit.
    // Here 29 fills volume 0 to the byte: B splits after 6 of its 7 bytes.
    {{"c", "list", "/m29.9K"},
     {{"VOLARC.0", A + MakeEntry("B!", "bravo!", testvol::CONTINUES)},
      {"VOLARC.1", MakeEntry("B!", "!", testvol::CONTINUATION)}},
     NEXT_FR,
     "kelvor: /m29.9K: avertissement : taille 29, la suite (.9K) est ignor\x82"
     "e\n",
     0},
    // A size of 0 or below: an empty volume 0, then one volume per file, told once.
    {{"c", "list", "/m0"},
     {{"VOLARC.0", ""}, {"VOLARC.1", A}, {"VOLARC.2", B}},
     NEXT_FR + NEXT_FR,
     "kelvor: /m0: remarque : taille 0 : un fichier par volume\n",
     0},
    {{"c", "list", "/m-5", "/e"},
     {{"VOLARC.0", ""}, {"VOLARC.1", A}, {"VOLARC.2", B}},
     NEXT_EN + NEXT_EN,
     "kelvor: /m-5: note: size -5: one file per volume\n",
     0},
    // A size below the smallest entry (8 bytes) does the same: told once for
    // the run, not once for each volume it leaves oversized.
    {{"c", "list", "/m1.44M"},
     {{"VOLARC.0", ""}, {"VOLARC.1", A}, {"VOLARC.2", B}},
     NEXT_FR + NEXT_FR,
     "kelvor: /m1.44M: avertissement : taille 1, la suite (.44M) est ignor\x82"
     "e\n"
     "kelvor: /m1.44M: remarque : taille 1, sous la plus petite entr\x82"
     "e (8 octets) : un fichier par volume\n",
     0},
    {{"c", "list", "/m7", "/e"},
     {{"VOLARC.0", ""}, {"VOLARC.1", A}, {"VOLARC.2", B}},
     NEXT_EN + NEXT_EN,
     "kelvor: /m7: note: size 7, below the smallest entry (8 bytes): one file per volume\n",
     0},
    // A size below every entry of the run, though not below the smallest
    // possible one: one warning for the run, with the smallest entry (A's).
    {{"c", "list", "/m8", "/e"},
     {{"VOLARC.0", ""}, {"VOLARC.1", A}, {"VOLARC.2", B}},
     NEXT_EN + NEXT_EN,
     "kelvor: /m8: warning: size 8, below every entry (the smallest: 14 bytes): 2 volume(s) "
     "outgrow it\n",
     0},
    // Here A's first entry takes one byte and fills volume 0; the rest and B
    // outgrow the size, told once.
    {{"c", "list", "/m10"},
     {{"VOLARC.0", MakeEntry("A!", "a", testvol::CONTINUES)},
      {"VOLARC.1", MakeEntry("A!", "lpha", testvol::CONTINUATION)},
      {"VOLARC.2", B}},
     NEXT_FR + NEXT_FR,
     "kelvor: /m10: avertissement : taille 10, sous chaque entr\x82"
     "e (la plus petite : 14 octets) : 2 volume(s) la d\x82passent\n",
     0},
    // Once an entry fits the size, each volume it leaves oversized is told.
    {{"c", "list", "/m15", "/e"},
     {{"VOLARC.0", A}, {"VOLARC.1", B}},
     NEXT_EN,
     "kelvor: VOLARC.1: warning: 16 bytes, over the target size 15, because of B\n",
     0},
    // A later /m replaces an earlier one.
    {{"c", "list", "/m", "/m100"}, {{"VOLARC.0", A + B}}, "", "", 0},
    // An unknown option: the usage text where it stands, and packing goes on.
    {{"c", "list", "/x"}, {{"VOLARC.0", A + B}}, USAGE, "kelvor: /x" + UNKNOWN_FR, 0},
    {{"c", "/", "list", "/e"}, {{"VOLARC.0", A + B}}, USAGE, "kelvor: /" + UNKNOWN_EN, 0},
    // No script: the request for one and the usage text.
    {{"c", "/m720"}, {}, NO_SCRIPT_NAME + USAGE, "", 1},
    {{"C", "/english"}, {}, NO_SCRIPT_NAME + USAGE, "", 1},
    {{"c", "/x"}, {}, USAGE + NO_SCRIPT_NAME + USAGE, "kelvor: /x" + UNKNOWN_FR, 1},
    // The script is looked for where its name stands: what follows a
    // missing one is never read.
    {{"c", "nosuch"}, {}, SCRIPT_NOT_FOUND, "kelvor: nosuch.TXT: No such file or directory\n", 2},
    {{"c", "nosuch", "/x"},
     {},
     SCRIPT_NOT_FOUND,
     "kelvor: nosuch.TXT: No such file or directory\n",
     2},
    {{"c", "/x", "nosuch"},
     {},
     USAGE + SCRIPT_NOT_FOUND,
     "kelvor: /x" + UNKNOWN_FR + "kelvor: nosuch.TXT: No such file or directory\n",
     2},
    // In unpacking only /e... is an option; /m... and /x name the volume.
    {{"d", "/m720"}, {}, NOT_FOUND_FR, "kelvor: /m720: No such file or directory\n", 2},
    {{"d", "/x", "/e"}, {}, NOT_FOUND_EN, "kelvor: /x: No such file or directory\n", 2},
    {{"D", "/English"}, {}, NOT_FOUND_EN, "kelvor: VOLARC: No such file or directory\n", 2},
    // No code, or one that is neither c nor d: the usage text.
    {{}, {}, USAGE, "", 0},
};

std::string Trace(const std::vector<std::string>& args) {
  std::string trace = "kelvor";
  for (const std::string& a : args) trace += " [" + a + "]";
  return trace;
}

TEST(CommandLineTable, VolumesAndMessages) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(Trace(c.args));
    e2e::TempDir dir;
    e2e::WriteFile(dir / "list.TXT", "A!\r\nB!\r\n");
    e2e::WriteFile(dir / "A", "alpha");
    e2e::WriteFile(dir / "B", "bravo!!");
    std::vector<std::string> argv = {e2e::kKelvor};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    e2e::RunResult r = e2e::Run(argv, e2e::InDir(dir.path()));
    EXPECT_EQ(r.status, c.status);
    bool english = false;
    for (const std::string& arg : c.args) {
      english |= arg.size() >= 2 && arg[0] == '/' && (arg[1] == 'e' || arg[1] == 'E');
    }
    // Under /e the texts with an English form are English.
    std::string out = c.out;
    if (english) {
      for (const auto& [fr, en] : {std::pair{USAGE, USAGE_EN},
                                   {NO_SCRIPT_NAME, NO_SCRIPT_NAME_EN},
                                   {SCRIPT_NOT_FOUND, SCRIPT_NOT_FOUND_EN}}) {
        for (std::size_t at = out.find(fr); at != std::string::npos; at = out.find(fr, at)) {
          out.replace(at, fr.size(), en);
          at += en.size();
        }
      }
    }
    EXPECT_EQ(r.out, (english ? BANNER_EN : BANNER) + out);
    EXPECT_EQ(e2e::WithoutPackSummary(r.err), c.err);
    std::vector<std::string> expected_files = {"A", "B", "list.TXT"};
    for (const auto& [name, bytes] : c.volumes) {
      expected_files.push_back(name);
      EXPECT_EQ(e2e::ReadFile(dir / name), bytes) << name;
    }
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(e2e::ListDir(dir.path()), expected_files);
  }
}

// How many warning lines a size gives, by the real program, with and
// without -j: a size below every entry of the run is told in one line, as a
// size below the smallest possible entry is; from the first entry that fits
// it, each volume left over the size is told, those held before included.
// The largest file comes first, so that a warning held for it is printed
// once a smaller file fits. Both runs write the same volumes.
TEST(CommandLineSizeWarnings, OneLineWhenBelowEveryEntry) {
  // Entries: BIG 4 + 7 + 40 = 51 bytes, S 2 + 7 + 3 = 12, MID 4 + 7 + 20 = 31.
  struct Row {
    const char* size;
    std::vector<std::size_t> volume_sizes;
    int lines;          // warning and note lines on standard error
    std::string first;  // the first of them
  } rows[] = {
      {"/m0", {0, 51, 12, 31}, 1, "kelvor: /m0: note: size 0: one file per volume\n"},
      {"/m1", {0, 51, 12, 31}, 1, "kelvor: /m1: note: size 1, below the smallest entry"},
      {"/m7", {0, 51, 12, 31}, 1, "kelvor: /m7: note: size 7, below the smallest entry"},
      {"/m10",
       {0, 51, 12, 31},
       1,
       "kelvor: /m10: warning: size 10, below every entry (the smallest: 12 bytes): 3 volume(s) "
       "outgrow it\n"},
      {"/m11",
       {0, 51, 12, 31},
       1,
       "kelvor: /m11: warning: size 11, below every entry (the smallest: 12 bytes): 3 volume(s) "
       "outgrow it\n"},
      // BIG splits: 20 bytes in volume 0, its rest of 42 in volume 1, held
      // until S fits; MID starts volume 3.
      {"/m20",
       {20, 42, 12, 31},
       2,
       "kelvor: VOLARC.1: warning: 42 bytes, over the target size 20, because of BIG\n"},
      {"/m100", {94}, 0, ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> first_volumes;
    std::string first_err;
    for (const bool threads : {false, true}) {
      SCOPED_TRACE(std::string(row.size) + (threads ? " -j2" : ""));
      e2e::TempDir dir;
      e2e::WriteFile(dir / "LIST.TXT", "BIG!\nS!\nMID!\n");
      e2e::WriteFile(dir / "BIG", std::string(40, 'b'));
      e2e::WriteFile(dir / "S", "sss");
      e2e::WriteFile(dir / "MID", std::string(20, 'm'));
      std::vector<std::string> argv = {e2e::kKelvor, "c", "list", row.size, "/e"};
      if (threads) argv.push_back("-j2");
      e2e::RunResult r = e2e::Run(argv, e2e::InDir(dir.path()));
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string err = e2e::WithoutPackSummary(r.err);
      EXPECT_EQ(e2e::CountOf(err, "\n"), row.lines) << err;
      EXPECT_EQ(e2e::CountOf(err, ": warning: ") + e2e::CountOf(err, ": note: "), row.lines) << err;
      EXPECT_EQ(err.rfind(row.first, 0), 0u) << err;
      std::vector<std::string> volumes;
      for (std::size_t v = 0; v < row.volume_sizes.size(); ++v) {
        volumes.push_back(e2e::ReadFile(dir / ("VOLARC." + std::to_string(v))));
        EXPECT_EQ(volumes.back().size(), row.volume_sizes[v]) << v;
      }
      EXPECT_FALSE(e2e::Exists(dir / ("VOLARC." + std::to_string(row.volume_sizes.size()))));
      if (!threads) {
        first_volumes = volumes;
        first_err = err;
      } else {
        EXPECT_EQ(volumes, first_volumes);
        EXPECT_EQ(err, first_err);
      }
    }
  }
}

}  // namespace
