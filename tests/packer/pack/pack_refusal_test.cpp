// What packing refuses before its first volume, end to end on the built
// programs: items that are no regular file, names that would restore over
// each other or cannot be written in code page 437, items that are files of
// the run itself, and scripts that are no regular file. Each refusal names
// the item and the cause on standard error, writes nothing and leaves every
// file of the user as it was. Also the accented-name round trip and the
// detail lines under the DOS messages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"
#include "test_volumes.h"
#include "trees.h"

namespace {

using Names = std::vector<std::string>;

const std::string kRefused =
    "\nErreur : script list.TXT refus\x82, aucun volume \x82"
    "crit\n";
const std::string kScriptNotFound = "\nErreur : fichier de script introuvable...\n";
const std::string kNotRegular = "pas un fichier ordinaire (tube, p\x82riph\x82rique...)";
const std::string kBlanks =
    "ce fichier existe, mais un \x82l\x82ment de script ne peut pas contenir de blanc : "
    "ses morceaux ont \x82t\x82 lus comme des fichiers \x85 part ; c --from REP accepte ces noms";

void Make(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  e2e::WriteFile(path, data);
}

struct RefusalCase {
  const char* what;
  std::function<void(const std::string& dir)> setup;  // files besides list.TXT
  std::string script;
  std::vector<std::string> args;  // after "c list"
  std::string err;                // every detail line, in order
};

TEST(PackRefusals, WholeScriptCheckedBeforeTheFirstVolume) {
  const std::string big_limit =
      "plus de 2 Gio, plus qu'une entr\x82"
      "e n'en contient";
  const RefusalCase cases[] = {
      {"a listed file that is a volume of the run, by name, by case and by link",
       [](const std::string& d) {
         Make(d + "/data.0", "mine");
         Make(d + "/DATA.12", "mine too");
         Make(d + "/keep", "kept");
         ASSERT_EQ(link((d + "/keep").c_str(), (d + "/data.3").c_str()), 0);
         ASSERT_EQ(symlink("data.0", (d + "/alias").c_str()), 0);
       },
       "data.0\nkeep!\nDATA.12\nalias\n",
       {"data"},
       "kelvor: data.0: c'est data.0, \x82"
       "crit par ce compactage\n"
       "kelvor: keep!: c'est data.3, \x82"
       "crit par ce compactage\n"
       "kelvor: DATA.12: c'est DATA.12, \x82"
       "crit par ce compactage\n"
       "kelvor: alias: c'est data.0, \x82"
       "crit par ce compactage\n"},
      {"the manifest this run writes",
       [](const std::string& d) { Make(d + "/set.sha256", "old digests"); },
       "set.sha256\n",
       {"set", "--manifest"},
       "kelvor: set.sha256: c'est set.sha256, \x82"
       "crit par ce compactage\n"},
      {"the default base name, and the work file",
       [](const std::string& d) {
         Make(d + "/VOLARC.0", "old set");
         Make(d + "/_", "user data");
       },
       "VOLARC.0\n./_\n",
       {},
       "kelvor: VOLARC.0: c'est VOLARC.0, \x82"
       "crit par ce compactage\n"
       "kelvor: ./_: nom enregistr\x82 _ refus\x82 (hors du r\x82pertoire, ou r\x82serv\x82)\n"
       "kelvor: ./_: c'est le fichier de travail _\n"},
      {"stored names shared ignoring case",
       [](const std::string& d) {
         Make(d + "/inc/xt_CONNMARK.h", "upper");
         Make(d + "/inc/xt_connmark.h", "lower");
       },
       "./inc/xt_CONNMARK.h\n./inc/xt_connmark.h!\n",
       {},
       "kelvor: ./inc/xt_connmark.h!: enregistr\x82 sous xt_connmark.h!, comme "
       "./inc/xt_CONNMARK.h\n"},
      {"stored names shared by their last part, and a name another needs as a directory",
       [](const std::string& d) {
         Make(d + "/app/a/README", "a");
         Make(d + "/app/b/README", "b");
         Make(d + "/top/x/a", "file named like a directory");
       },
       "app/a/README\napp/b/README\ntop/x/a\n./app/a/README\n",
       {},
       "kelvor: app/b/README: enregistr\x82 sous README, comme app/a/README\n"
       "kelvor: top/x/a: enregistr\x82 sous a, un r\x82pertoire de ./app/a/README\n"},
      {"a FIFO, a device and a directory, never opened",
       [](const std::string& d) {
         ASSERT_EQ(mkfifo((d + "/pipe").c_str(), 0644), 0);
         ASSERT_EQ(mkdir((d + "/folder").c_str(), 0755), 0);
       },
       "pipe\n/dev/zero!\nfolder\nmissing\n",
       {},
       "kelvor: pipe: " + kNotRegular + "\nkelvor: /dev/zero!: " + kNotRegular +
           "\nkelvor: folder: c'est un r\x82pertoire\n"
           "kelvor: missing: No such file or directory\n"},
      {"a path with terminal controls in the part the stored name drops",
       [](const std::string& d) {
         Make(d + "/t\x1B]0;x\x07/f", "title");
         Make(d + "/c\xC2\x9B"
                  "2J/g",
              "csi");
       },
       "./t\x1B]0;x\x07/f\n./c\xC2\x9B"
       "2J/g\n",
       {},
       "kelvor: ./t\\x1B]0;x\\x07/f: chemin avec des caract\x8Ares de contr\x93le\n"
       "kelvor: ./c\xC2\\x9B"
       "2J/g: chemin avec des caract\x8Ares de contr\x93le\n"},
      {"names with blanks, which a script cuts into pieces: one line for each name",
       [](const std::string& d) {
         Make(d + "/docs/mon fichier \xC3\xA0 lire.txt", "blanks");
         Make(d + "/docs/two  words.bin", "two blanks, stored");
         Make(d + "/docs/ok.txt", "a file of its own");
       },
       "./docs/mon fichier \xC3\xA0 lire.txt\n./docs/ok.txt ./docs/gone\n"
       "./docs/two  words.bin!\n",
       {},
       // Two items of one line that name no file together stay two items.
       "kelvor: ./docs/gone: No such file or directory\n"
       "kelvor: ./docs/mon fichier \xC3\xA0 lire.txt: " +
           kBlanks +
           "\n"
           "kelvor: ./docs/two  words.bin!: " +
           kBlanks + "\n"},
      {"a stored file over what an entry's length holds, judged by its size",
       [](const std::string& d) {
         Make(d + "/huge", "");
         ASSERT_EQ(truncate((d + "/huge").c_str(), 3LL << 30), 0);  // sparse
       },
       "huge!\n",
       {},
       "kelvor: huge!: " + big_limit + "\n"},
  };
  // The dry run, with or without a disk size, runs the same check first:
  // the same lines, the same status, and nothing compressed or written.
  const std::vector<std::vector<std::string>> runs = {{}, {"-n"}, {"--disk", "1440", "-n"}};
  for (const auto& c : cases) {
    for (const auto& extra : runs) {
      SCOPED_TRACE(std::string(c.what) + (extra.empty() ? "" : ", dry run"));
      e2e::TempDir dir;
      c.setup(dir.path());
      e2e::WriteFile(dir / "list.TXT", c.script);
      const auto before = trees::Describe(dir.path());
      std::vector<std::string> args = {"c", "list"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), extra.begin(), extra.end());
      e2e::RunResult r = e2e::Kelvor(dir.path(), args);
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(e2e::EndsWith(r.out, kRefused)) << r.out;
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(trees::Describe(dir.path()), before) << "nothing written, nothing changed";
    }
  }
}

TEST(PackRefusals, ScriptThatIsNoRegularFile) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> setup;
    std::string err;
  } cases[] = {
      {"missing: the name tried", [](const std::string&) {},
       "kelvor: list.TXT: No such file or directory\n"},
      {"a FIFO",
       [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/list.TXT").c_str(), 0644), 0); },
       "kelvor: list.TXT: " + kNotRegular + "\n"},
      {"a device",
       [](const std::string& d) { ASSERT_EQ(symlink("/dev/zero", (d + "/list.TXT").c_str()), 0); },
       "kelvor: list.TXT: " + kNotRegular + "\n"},
      {"a directory",
       [](const std::string& d) { ASSERT_EQ(mkdir((d + "/list.TXT").c_str(), 0755), 0); },
       "kelvor: list.TXT: c'est un r\x82pertoire\n"},
      {"over 64 MiB",
       [](const std::string& d) {
         e2e::WriteFile(d + "/list.TXT", "");
         ASSERT_EQ(truncate((d + "/list.TXT").c_str(), (64LL << 20) + 1), 0);
       },
       "kelvor: list.TXT: plus de 64 Mio\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    c.setup(dir.path());
    const auto before = trees::Describe(dir.path());
    e2e::RunResult r = e2e::Kelvor(dir.path(), {"c", "list"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(e2e::EndsWith(r.out, kScriptNotFound)) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(trees::Describe(dir.path()), before);
  }
}

// café.txt is stored as code page 437 and restored as CAFé.TXT, whatever the
// locale of either run; names printed under C carry no raw high bytes.
TEST(PackNames, AccentedNameRoundTrip) {
  const std::string data = e2e::MakeData(e2e::DataKind::Text, 2000, 7);
  for (const char* pack_locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    for (const char* unpack_locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
      for (bool stored : {false, true}) {
        SCOPED_TRACE(std::string(pack_locale) + " then " + unpack_locale +
                     (stored ? ", stored" : ", compressed"));
        e2e::TempDir dir;
        Make(dir / "src/d\xC3\xA9j\xC3\xA0/caf\xC3\xA9.txt", data);
        e2e::WriteFile(dir / "list.TXT", std::string("./src/d\xC3\xA9j\xC3\xA0/caf\xC3\xA9.txt") +
                                             (stored ? "!" : "") + "\n");
        e2e::RunResult packed = e2e::Kelvor(dir.path(), {"c", "list"}, {pack_locale});
        ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
        std::vector<testvol::VolumeEntry> entries =
            testvol::ParseWholeVolume(e2e::ReadFile(dir / "VOLARC.0"));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, std::string("d\x82j\x85\\caf\x82.txt") + (stored ? "!" : ""));

        ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
        e2e::RunOptions in_out = e2e::InDir(dir / "out");
        in_out.env = {unpack_locale};
        e2e::RunResult r = e2e::Run({e2e::kKelvor, "d", "../VOLARC.0"}, in_out);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(e2e::ListDir(dir / "out"), Names{"D\xC3\xA9J\xC3\xA0"});
        EXPECT_EQ(e2e::ReadFile(dir / "out/D\xC3\xA9J\xC3\xA0/CAF\xC3\xA9.TXT"), data);
        const std::string shown = std::string(unpack_locale) == "LC_ALL=C"
                                      ? "D\\x82J\\x85\\CAF\\x82.TXT"
                                      : "D\xC3\xA9J\xC3\xA0\\CAF\xC3\xA9.TXT";
        EXPECT_NE(r.out.find("\nDecompactage de " + shown + "\n"), std::string::npos) << r.out;
      }
    }
  }
}

// A file that does not fit goes whole into the next volume however large it
// is, as packing places it; the user is told on standard error which
// volume outgrew the target and through which file, and the run succeeds.
TEST(PackMessages, VolumeOverTheTargetIsNamedInAWarning) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "small", "abc");
  e2e::WriteFile(dir / "big", e2e::MakeData(e2e::DataKind::Random, 500, 3));
  e2e::WriteFile(dir / "list.TXT", "small!\nbig!\n");
  for (bool english : {false, true}) {
    std::vector<std::string> args = {"c", "list", "/m100"};
    if (english) args.push_back("/e");
    e2e::RunResult r = e2e::Kelvor(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.out;
    // small! (overhead 13) leaves 84 bytes: big! (overhead 11) splits, and
    // its continuation of 500 - 73 bytes makes VOLARC.1 438 bytes long.
    EXPECT_EQ(e2e::ReadFile(dir / "VOLARC.1").size(), 438u);
    // The second run moves the first one's volumes aside; the run's
    // summary follows: 3 + 500 bytes read, 13 + 3 + 84 + 438 written.
    EXPECT_EQ(r.err, english ? "kelvor: VOLARC.0: warning: 2 file(s) of an earlier set of this "
                               "name moved aside as NAME~\n"
                               "kelvor: VOLARC.1: warning: 438 bytes, over the target size 100, "
                               "because of big\n"
                               "kelvor: 2 file(s), 2 volume(s), 503 bytes in, 538 bytes out\n"
                             : "kelvor: VOLARC.1: avertissement : 438 octets, plus que la taille "
                               "vis\x82"
                               "e 100, \x85 cause de big\n"
                               "kelvor: 2 fichier(s), 2 volume(s), 503 octets lus, 538 octets \x82"
                               "crits\n");
  }
}

TEST(PackMessages, VolumeThatExistsButCannotBeRead) {
  e2e::TempDir dir;
  ASSERT_EQ(mkdir((dir / "VOLARC.0").c_str(), 0755), 0);
  e2e::RunResult r = e2e::Kelvor(dir.path(), {"d", "VOLARC.0", "/e"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(e2e::EndsWith(r.out, "\nFile to unpack not found...")) << r.out;
  EXPECT_EQ(r.err, "kelvor: VOLARC.0: it is a directory\n");
  r = e2e::Kelvor(dir.path(), {"d", "nosuch.3"});
  EXPECT_EQ(r.err, "kelvor: nosuch.3: No such file or directory\n");
  EXPECT_EQ(e2e::ListDir(dir.path()), Names{"VOLARC.0"});
}

}  // namespace
