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
    // From the smallest entry up, each volume the size leaves oversized is told.
    {{"c", "list", "/m8", "/e"},
     {{"VOLARC.0", ""}, {"VOLARC.1", A}, {"VOLARC.2", B}},
     NEXT_EN + NEXT_EN,
     "kelvor: VOLARC.1: warning: 14 bytes, over the target size 8, because of A\n"
     "kelvor: VOLARC.2: warning: 16 bytes, over the target size 8, because of B\n",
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

}  // namespace
