// Choosing and shaping what x, t and l restore, end to end on a real tree's
// set: patterns, -O, --lower, and BASE.mtree (written by c --manifest,
// read back by x and d for times and modes, and checked by the mtree
// program of the Debian package mtree-netbsd).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"
#include "installed_tools.h"
#include "restore_tree.h"
#include "trees.h"

namespace {

namespace fs = std::filesystem;
using restore_tree::Restored;

constexpr int CAPACITY = 40000;

class RestoreChoiceE2E : public ::testing::Test {
 protected:
  void SetUp() override { expected_ = restore_tree::PackTree(dir_.path(), CAPACITY); }

  e2e::RunResult Kelvor(std::vector<std::string> args) {
    args.insert(args.begin(), e2e::kKelvor);
    return e2e::Run(args, e2e::InDir(dir_.path()));
  }

  // The expected files among the given restored names.
  std::map<std::string, std::string> Only(const std::set<std::string>& names) const {
    std::map<std::string, std::string> chosen;
    for (const std::string& name : names) chosen[name] = expected_.at(name);
    return chosen;
  }

  e2e::TempDir dir_;
  std::map<std::string, std::string> expected_;
};

TEST_F(RestoreChoiceE2E, PatternsChooseFilesCaseBlindWithEitherSeparator) {
  struct Case {
    std::vector<std::string> patterns;
    std::set<std::string> chosen;
  };
  const Case cases[] = {
      // "*" crosses a separator, as tar's member patterns do.
      {{"docs/*.txt"},
       {"DOCS/README.TXT", "DOCS/CAF\xC3\xA9.TXT", "DOCS/EMPTY.TXT", "DOCS/NOTES/TODO.TXT"}},
      {{"DATA\\BIG.BIN"}, {"DATA/BIG.BIN"}},
      // A directory chooses what is below it.
      {{"bin"}, {"BIN/RUN.SH", "BIN/TOOL"}},
      // One accented letter is one character.
      {{"*/caf?.TXT"}, {"DOCS/CAF\xC3\xA9.TXT"}},
      {{"data/f[1-3].txt", "Data/Zero.*"},
       {"DATA/F1.TXT", "DATA/F2.TXT", "DATA/F3.TXT", "DATA/ZERO.DAT"}},
      // A trailing separator, as shell completion writes a directory.
      {{"bin/"}, {"BIN/RUN.SH", "BIN/TOOL"}},
      {{"docs\\notes\\"}, {"DOCS/NOTES/TODO.TXT"}},
      {{"d*/notes/"}, {"DOCS/NOTES/TODO.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns.front());
    fs::remove_all(dir_ / "out");
    std::vector<std::string> args = {"x", "set", "-C", "out"};
    args.insert(args.end(), c.patterns.begin(), c.patterns.end());
    e2e::RunResult x = Kelvor(args);
    EXPECT_EQ(x.status, 0) << x.out << x.err;
    EXPECT_EQ(trees::ReadTree(dir_ / "out"), Only(c.chosen));

    std::vector<std::string> list = {"l", "set"};
    list.insert(list.end(), c.patterns.begin(), c.patterns.end());
    e2e::RunResult l = Kelvor(list);
    EXPECT_EQ(l.status, 0) << l.err;
    // One listing line per chosen file, each with its kind.
    EXPECT_EQ(e2e::CountOf(l.out, " compressed ") + e2e::CountOf(l.out, " stored "),
              static_cast<int>(c.chosen.size()))
        << l.out;
  }
}

TEST_F(RestoreChoiceE2E, PatternMatchingNothingIsNamedAndFails) {
  e2e::RunResult x = Kelvor({"x", "set", "-C", "out", "docs/readme.txt", "nothing*"});
  EXPECT_EQ(x.status, 2);
  EXPECT_NE(x.err.find("kelvor: nothing*: "), std::string::npos) << x.err;
  EXPECT_EQ(x.err.find("docs/readme.txt:"), std::string::npos) << x.err;
  EXPECT_EQ(trees::ReadTree(dir_ / "out"), Only({"DOCS/README.TXT"}));

  for (const char* code : {"t", "l"}) {
    e2e::RunResult run = Kelvor({code, "set", "missing.txt", "/e"});
    EXPECT_EQ(run.status, 2) << code;
    EXPECT_NE(run.err.find("kelvor: missing.txt: no file of the set matches this pattern"),
              std::string::npos)
        << code << ": " << run.err;
  }
  // A manifest check passes over the files no pattern chose.
  e2e::RunResult t = Kelvor({"t", "set", "bin/*"});
  EXPECT_EQ(t.status, 0) << t.out << t.err;
}

TEST_F(RestoreChoiceE2E, ToStdoutWritesChosenBytesInSetOrderAndNothingOnDisk) {
  std::vector<std::string> before = e2e::ListDir(dir_.path());
  // Named out of order: the bytes come in the set's order.
  e2e::RunResult run = Kelvor({"x", "set", "-O", "data/table.dat", "docs/readme.txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == expected_.at("DOCS/README.TXT") + expected_.at("DATA/TABLE.DAT"))
      << "standard output holds " << run.out.size() << " bytes";
  EXPECT_NE(run.err.find("DOCS/README.TXT"), std::string::npos) << run.err;
  EXPECT_EQ(e2e::ListDir(dir_.path()), before);

  // The whole set, through the long form: every file, split ones included.
  e2e::RunResult all = Kelvor({"x", "set", "--to-stdout", "-q"});
  EXPECT_EQ(all.status, 0) << all.err;
  std::string whole;
  for (const restore_tree::TreeEntry& entry : restore_tree::Entries()) {
    whole += expected_.at(Restored(entry.path));
  }
  EXPECT_TRUE(all.out == whole) << all.out.size() << " bytes, expected " << whole.size();
  EXPECT_EQ(e2e::ListDir(dir_.path()), before);
}

TEST_F(RestoreChoiceE2E, LowerGivesLowerCaseNamesAndAgreesWithTheManifest) {
  e2e::RunResult x = Kelvor({"x", "set", "-C", "out", "--lower", "/e"});
  EXPECT_EQ(x.status, 0) << x.out << x.err;
  std::map<std::string, std::string> lower;
  for (const restore_tree::TreeEntry& entry : restore_tree::Entries()) {
    lower[entry.path] = expected_.at(Restored(entry.path));
  }
  EXPECT_EQ(trees::ReadTree(dir_ / "out"), lower);
  EXPECT_NE(x.out.find("Restored: docs/readme.txt"), std::string::npos) << x.out;

  e2e::RunResult t = Kelvor({"t", "set", "--lower", "/e"});
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("Checked: bin/run.sh"), std::string::npos) << t.out;

  e2e::RunResult l = Kelvor({"l", "set", "--lower", "--json"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("\"name\": \"data/big.bin\""), std::string::npos) << l.out;
  EXPECT_EQ(l.out.find("BIG.BIN"), std::string::npos) << l.out;
}

// The permission bits a file listed with these is restored with: the
// superuser's exactly, anyone else's less the creation mask; never
// set-user-ID, set-group-ID or sticky.
mode_t RestoredMode(unsigned listed) {
  mode_t mask = umask(022);
  umask(mask);
  return geteuid() == 0 ? (listed & 0777) : (listed & 0777 & ~mask);
}

// Each restored file below out has its listed time and mode.
void ExpectTimesAndModes(const fs::path& out) {
  for (std::size_t i = 0; i < restore_tree::Entries().size(); ++i) {
    const restore_tree::TreeEntry& entry = restore_tree::Entries()[i];
    SCOPED_TRACE(entry.path);
    struct stat st;
    ASSERT_EQ(stat((out / Restored(entry.path)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, restore_tree::ModifiedNs(i));
    EXPECT_EQ(st.st_mode & 07777, RestoredMode(entry.mode))
        << std::oct << (st.st_mode & 07777) << " for " << entry.mode;
  }
}

// x, and d run on each volume in turn, give every file its listed time and
// permission bits (a 0640 file stays 0640, a 0750 one 0750), split files
// included.
TEST_F(RestoreChoiceE2E, MtreeGivesTimesAndModesAndAnMtreeReaderAgrees) {
  ASSERT_TRUE(e2e::Exists(dir_ / "set.mtree"));
  e2e::RunResult x = Kelvor({"x", "set", "-C", "out"});
  EXPECT_EQ(x.status, 0) << x.out << x.err;
  ExpectTimesAndModes(dir_ / "out");

  for (int v = 0; e2e::Exists(dir_ / ("set." + std::to_string(v))); ++v) {
    e2e::RunResult d = Kelvor({"d", "set." + std::to_string(v), "-C", "by-d", "/e"});
    EXPECT_EQ(d.status, 0) << d.out << d.err;
  }
  EXPECT_EQ(trees::ReadTree(dir_ / "by-d"), expected_);
  ExpectTimesAndModes(dir_ / "by-d");

  std::string mtree = FindProgram("mtree");
  if (mtree.empty()) {
    GTEST_SKIP() << "mtree not found: this check needs the Debian package mtree-netbsd";
  }
  // The reader checks every file's type, size, time, mode and SHA-256
  // against the packed files' own; without the superuser's rights the
  // modes are restored less the creation mask.
  if (RestoredMode(0777) != 0777 && RestoredMode(0777) != 0755) {
    GTEST_SKIP() << "the creation mask takes read bits away";
  }
  for (const char* out : {"out", "by-d"}) {
    e2e::RunResult check = e2e::Run({mtree, "-f", dir_ / "set.mtree", "-p", dir_ / out});
    EXPECT_EQ(check.status, 0) << out << ": " << check.out << check.err;
  }
  // And it sees a difference: one file's bytes changed after restoring.
  e2e::WriteFile(dir_ / "out/DATA/F1.TXT", "changed");
  e2e::RunResult changed = e2e::Run({mtree, "-f", dir_ / "set.mtree", "-p", dir_ / "out"});
  EXPECT_NE(changed.status, 0);
  EXPECT_NE(changed.out.find("DATA/F1.TXT"), std::string::npos) << changed.out << changed.err;
}

// A listed mode with set-user-ID, set-group-ID or the sticky bit is
// restored without them, by x and by d; a line without a mode leaves the
// file as the creation mask makes it.
TEST_F(RestoreChoiceE2E, ListedModesNeverGiveSetIdOrStickyBits) {
  const std::string mtree = e2e::ReadFile(dir_ / "set.mtree");
  std::size_t line = mtree.find("./DATA/F1.TXT ");
  ASSERT_NE(line, std::string::npos);
  std::size_t mode = mtree.find(" mode=", line);
  std::size_t end = mtree.find(' ', mode + 1);
  mode_t mask = umask(022);
  umask(mask);
  struct Case {
    const char* listed;  // replaces " mode=0644"
    mode_t wanted;
  };
  const Case cases[] = {
      {" mode=4755", RestoredMode(0755)},      {" mode=2750", RestoredMode(0750)},
      {" mode=1777", RestoredMode(0777)},      {" mode=7000", RestoredMode(0)},
      {"", static_cast<mode_t>(0666 & ~mask)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    std::string changed = mtree;
    changed.replace(mode, end - mode, c.listed);
    e2e::WriteFile(dir_ / "set.mtree", changed);
    fs::remove_all(dir_ / "out");
    e2e::RunResult x = Kelvor({"x", "set", "-C", "out", "data/f1.txt"});
    EXPECT_EQ(x.status, 0) << x.out << x.err;
    fs::remove_all(dir_ / "by-d");
    for (int v = 0; e2e::Exists(dir_ / ("set." + std::to_string(v))); ++v) {
      e2e::RunResult d = Kelvor({"d", "set." + std::to_string(v), "-C", "by-d", "/e"});
      EXPECT_EQ(d.status, 0) << d.out << d.err;
    }
    for (const char* out : {"out", "by-d"}) {
      struct stat st;
      ASSERT_EQ(stat((dir_ / (std::string(out) + "/DATA/F1.TXT")).c_str(), &st), 0) << out;
      EXPECT_EQ(st.st_mode & 07777, c.wanted) << out << ": " << std::oct << (st.st_mode & 07777);
    }
  }
  e2e::WriteFile(dir_ / "set.mtree", mtree);
}

// l shows each file's mode and time from BASE.mtree, in its text columns
// and under stable JSON keys; without the listing, neither.
TEST_F(RestoreChoiceE2E, ListShowsModesAndTimesFromTheListing) {
  e2e::RunOptions utc = e2e::InDir(dir_.path());
  utc.env = {"TZ=UTC"};
  e2e::RunResult l = e2e::Run({e2e::kKelvor, "l", "set", "/e"}, utc);
  EXPECT_EQ(l.status, 0) << l.err;
  // Each line ends with the mode, the time (here in UTC) and the name.
  for (const char* ending :
       {" 0644 1980-01-03 00:00:00  DOCS/README.TXT\n", " 0755 2001-02-07 04:05:06  BIN/RUN.SH\n",
        " 0600 2001-02-18 04:05:06  DATA/F6.TXT\n"}) {
    EXPECT_NE(l.out.find(ending), std::string::npos) << ending << l.out;
  }
  e2e::RunResult json = e2e::Run({e2e::kKelvor, "l", "set", "--json", "bin/tool"}, utc);
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"mode\": \"0750\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"mtime\": " + std::to_string(restore_tree::ModifiedNs(5) / 1000000000)),
            std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find("\"mtime_nsec\": " + std::to_string(restore_tree::ModifiedNs(5) % 1000000000)),
      std::string::npos)
      << json.out;

  fs::remove(dir_ / "set.mtree");
  l = Kelvor({"l", "set", "/e"});
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_EQ(l.out.find(" 0644 "), std::string::npos) << l.out;
  json = Kelvor({"l", "set", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.find("\"mode\""), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find("\"mtime\""), std::string::npos) << json.out;
}

// x ends with one summary line on standard error, as c does: the files,
// the volumes, the bytes restored and the listing the contents were
// checked against; -q leaves it out.
TEST_F(RestoreChoiceE2E, ExtractEndsWithOneSummaryLine) {
  std::size_t bytes = 0;
  for (const auto& [name, data] : expected_) bytes += data.size();
  int volumes = 0;
  while (e2e::Exists(dir_ / ("set." + std::to_string(volumes)))) ++volumes;
  const std::string counts = "kelvor: 16 file(s), " + std::to_string(volumes) + " volume(s), " +
                             std::to_string(bytes) + " bytes restored, ";
  struct Case {
    const char* what;
    const char* removed;  // before the run, "" for nothing
    std::vector<std::string> options;
    std::string err;  // the whole of standard error
  };
  const Case cases[] = {
      {"manifest", "", {}, counts + "checked against set.sha256\n"},
      {"quiet", "", {"-q"}, ""},
      {"listing only", "set.sha256", {}, counts + "checked against set.mtree\n"},
      {"neither", "set.mtree", {}, counts + "no manifest to check them against\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.removed) fs::remove(dir_ / c.removed);
    fs::remove_all(dir_ / "out");
    std::vector<std::string> args = {"x", "set", "-C", "out", "/e"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    e2e::RunResult x = Kelvor(args);
    EXPECT_EQ(x.status, 0) << x.out << x.err;
    EXPECT_EQ(x.err, c.err);
    EXPECT_EQ(trees::ReadTree(dir_ / "out"), expected_);
  }
}

// A directory pattern chooses a directory only: a file of that name is not
// chosen, and the pattern is named as choosing nothing.
TEST_F(RestoreChoiceE2E, TrailingSeparatorChoosesNoFile) {
  e2e::RunResult x = Kelvor({"x", "set", "-C", "out", "data/big.bin/", "/e"});
  EXPECT_EQ(x.status, 2) << x.out << x.err;
  EXPECT_NE(x.err.find("kelvor: data/big.bin/: no file of the set matches this pattern"),
            std::string::npos)
      << x.err;
  EXPECT_TRUE(trees::ReadTree(dir_ / "out").empty());
}

// t with patterns says how many files it checked, not that the set is whole.
TEST_F(RestoreChoiceE2E, TestOfChosenFilesSaysHowManyItChecked) {
  e2e::RunResult t = Kelvor({"t", "set", "bin/", "/e"});
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_TRUE(e2e::EndsWith(t.out, "Intact: 2 chosen file(s), each matches the manifest.\n"))
      << t.out;
  e2e::RunResult all = Kelvor({"t", "set", "/e"});
  EXPECT_TRUE(e2e::EndsWith(all.out, "Intact: every file matches the manifest.\n")) << all.out;
  fs::remove(dir_ / "set.sha256");
  fs::remove(dir_ / "set.mtree");
  t = Kelvor({"t", "set", "data/f?.txt", "/e"});
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_TRUE(e2e::EndsWith(
      t.out, "Structure intact for 5 chosen file(s); contents not checked (no manifest).\n"))
      << t.out;
}

// A file the manifest or the listing contradicts never takes its name: x
// leaves nothing under it; x --salvage keeps its bytes as NAME.partial and
// counts it as not restored; d, with the listings beside its volume, leaves
// nothing under it either. A compressed file and a stored one split across
// volumes; every other file is restored.
TEST_F(RestoreChoiceE2E, ContradictedFileNeverTakesItsName) {
  const std::string sha256 = e2e::ReadFile(dir_ / "set.sha256");
  const std::string mtree = e2e::ReadFile(dir_ / "set.mtree");
  struct Case {
    const char* what;
    std::string name;    // the file contradicted
    bool manifest;       // its digest in set.sha256, else its size in set.mtree
    const char* reason;  // in the problem line
  };
  const Case cases[] = {
      {"compressed, digest", "DATA/F2.TXT", true, "content differs from"},
      {"compressed, size", "DATA/F2.TXT", false, "size differs from"},
      {"stored and split, digest", "DATA/BIG.BIN", true, "content differs from"},
      {"stored and split, size", "DATA/BIG.BIN", false, "size differs from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string changed_sha256 = sha256, changed_mtree = mtree;
    if (c.manifest) {
      std::size_t line = changed_sha256.find("  " + c.name + "\n");
      ASSERT_NE(line, std::string::npos);
      std::size_t start = changed_sha256.rfind('\n', line) + 1;  // npos + 1 is 0
      changed_sha256[start] = changed_sha256[start] == '0' ? '1' : '0';
    } else {
      std::size_t line = changed_mtree.find("./" + c.name + " ");
      ASSERT_NE(line, std::string::npos);
      std::size_t size = changed_mtree.find(" size=", line) + 6;
      changed_mtree.insert(size, "1");
    }
    e2e::WriteFile(dir_ / "set.sha256", changed_sha256);
    e2e::WriteFile(dir_ / "set.mtree", changed_mtree);
    std::map<std::string, std::string> others = expected_;
    others.erase(c.name);

    fs::remove_all(dir_ / "out");
    e2e::RunResult x = Kelvor({"x", "set", "-C", "out", "/e"});
    EXPECT_EQ(x.status, 2) << x.out << x.err;
    EXPECT_NE(x.err.find(c.name + " : " + c.reason), std::string::npos) << x.err;
    EXPECT_EQ(trees::ReadTree(dir_ / "out"), others);

    fs::remove_all(dir_ / "out");
    e2e::RunResult salvage = Kelvor({"x", "set", "--salvage", "-C", "out", "/e"});
    EXPECT_EQ(salvage.status, 2) << salvage.out << salvage.err;
    EXPECT_NE(salvage.out.find("Not restored: " + c.name + ": " + c.reason), std::string::npos)
        << salvage.out;
    EXPECT_NE(salvage.out.find("Restored: " + std::to_string(others.size()) +
                               " file(s), not restored: 1\n"),
              std::string::npos)
        << salvage.out;
    std::map<std::string, std::string> kept = others;
    kept[c.name + ".partial"] = expected_.at(c.name);
    EXPECT_EQ(trees::ReadTree(dir_ / "out"), kept);

    fs::remove_all(dir_ / "out");
    int failed = 0;
    for (int v = 0; e2e::Exists(dir_ / ("set." + std::to_string(v))); ++v) {
      e2e::RunResult d = Kelvor({"d", "set." + std::to_string(v), "-C", "out", "/e"});
      if (d.status != 0) {
        ++failed;
        EXPECT_EQ(d.status, 2) << d.out << d.err;
        EXPECT_NE(d.err.find(std::string(": ") + c.reason + " set."), std::string::npos) << d.err;
      }
    }
    EXPECT_EQ(failed, 1);
    std::map<std::string, std::string> restored = trees::ReadTree(dir_ / "out");
    // A stored file joined in place is moved aside whole; nothing stays
    // under its name either way.
    restored.erase(c.name + ".partial");
    EXPECT_EQ(restored, others);
  }
  e2e::WriteFile(dir_ / "set.sha256", sha256);
  e2e::WriteFile(dir_ / "set.mtree", mtree);
}

// A time in BASE.mtree that no file system here can hold is not applied:
// a warning line names the file, which is restored whole with its other
// facts, and the run succeeds.
TEST_F(RestoreChoiceE2E, MtreeTimesNoFileCanHoldAreNotApplied) {
  const std::string mtree = e2e::ReadFile(dir_ / "set.mtree");
  std::size_t line = mtree.find("./DATA/F2.TXT ");
  ASSERT_NE(line, std::string::npos);
  std::size_t time = mtree.find(" time=", line) + 6;
  std::size_t end = mtree.find(' ', time);
  for (const char* bad : {"99999999999.5", "-5", "nan", "1e400", "18446744073709551616"}) {
    SCOPED_TRACE(bad);
    std::string changed = mtree;
    changed.replace(time, end - time, bad);
    e2e::WriteFile(dir_ / "set.mtree", changed);
    fs::remove_all(dir_ / "out");
    e2e::RunResult x = Kelvor({"x", "set", "-C", "out", "/e"});
    EXPECT_EQ(x.status, 0) << x.out << x.err;
    // The warning, then only the summary line.
    EXPECT_EQ(x.err.substr(0, x.err.find('\n') + 1),
              std::string("kelvor: DATA/F2.TXT: warning: time ") + bad +
                  " in set.mtree cannot be set on a file, not applied\n");
    EXPECT_TRUE(x.err.substr(x.err.find('\n') + 1).starts_with("kelvor: 16 file(s), ")) << x.err;
    EXPECT_EQ(e2e::CountOf(x.err, "\n"), 2) << x.err;
    EXPECT_EQ(trees::ReadTree(dir_ / "out"), expected_);
    struct stat st;
    ASSERT_EQ(stat((dir_ / "out/DATA/F2.TXT").c_str(), &st), 0);
    // Left as the restore made it: within a day of now, neither the time
    // written nor a time cut to the file system's last second.
    EXPECT_LT(
        std::abs(static_cast<long long>(st.st_mtime) - static_cast<long long>(::time(nullptr))),
        86400);
  }
  e2e::WriteFile(dir_ / "set.mtree", mtree);
}

TEST_F(RestoreChoiceE2E, MtreeSizeAndDigestAreChecked) {
  std::string mtree = e2e::ReadFile(dir_ / "set.mtree");
  std::size_t line = mtree.find("./DATA/F2.TXT ");
  ASSERT_NE(line, std::string::npos) << mtree;
  struct Case {
    const char* what;
    std::string from, to;
    bool drop_sha256;
    const char* reason;
  };
  const Case cases[] = {
      {"size", "size=9000 ", "size=9001 ", false, "size differs from"},
      // Without BASE.sha256, the digest BASE.mtree lists is checked.
      {"digest", "sha256digest=", "sha256digest=0", true, "content differs from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string changed = mtree;
    std::size_t at = changed.find(c.from, line);
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, c.from.size(), c.to);
    if (c.to == "sha256digest=0") changed.erase(at + c.to.size() + 63, 1);  // still 64 digits
    e2e::WriteFile(dir_ / "set.mtree", changed);
    if (c.drop_sha256) fs::remove(dir_ / "set.sha256");
    fs::remove_all(dir_ / "out");
    e2e::RunResult x = Kelvor({"x", "set", "-C", "out", "/e"});
    EXPECT_EQ(x.status, 2) << x.out << x.err;
    EXPECT_NE(x.err.find(std::string("DATA/F2.TXT : ") + c.reason), std::string::npos) << x.err;
    EXPECT_EQ(e2e::CountOf(x.err, "differs from"), 1) << x.err;
  }
}

}  // namespace
