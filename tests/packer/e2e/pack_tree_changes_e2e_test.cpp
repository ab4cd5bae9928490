// A packing run packs the files its check saw and nothing else. A tree
// changed between the check and the packing (a directory swapped for a link
// to a directory outside, or for another directory, a file replaced by
// another, swapped for a link or grown) ends the run naming the item, with
// and without -j, and nothing outside the tree reaches a volume. The change
// is made at a known moment: by the program a test build runs once the
// check has passed (KELVOR_TEST_AFTER_CHECK), or by a stand-in tosk on its
// first start. A file that cannot be read is named by the check before
// anything is written, in c --from and in c SCRIPT.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "test_volumes.h"

namespace {

using e2e::DataKind;
using e2e::MakeData;

const std::string OUTSIDE = "SECRET outside the tree\n";
// The items of the tree in packing order, and the stored names they take.
const std::vector<std::string> TREE_FILES = {"a10", "a11", "a12", "a13", "zz/f"};
const std::vector<std::string> STORED = {"A10", "A11", "A12", "A13", "ZZ\\F"};

// dir/t holds the tree (a directory zz among files), dir/o a directory
// outside it.
void WriteTree(const e2e::TempDir& dir) {
  std::filesystem::create_directories(dir / "t/zz");
  std::filesystem::create_directories(dir / "o");
  for (std::size_t i = 0; i + 1 < TREE_FILES.size(); ++i) {
    e2e::WriteFile(dir / ("t/" + TREE_FILES[i]),
                   MakeData(DataKind::Random, 20000, static_cast<std::uint32_t>(i + 1)));
  }
  e2e::WriteFile(dir / "t/zz/f", "inside\n");
  e2e::WriteFile(dir / "o/f", OUTSIDE);
}

void WriteProgram(const std::string& path, const std::string& body) {
  e2e::WriteFile(path, "#!/bin/sh\n" + body + "\n");
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The stored names of every entry of the set's volumes, in order, without
// the "!" of a stored one, upper-cased.
std::vector<std::string> EntryNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& volume : testvol::ReadVolumes(dir, "VOLARC")) {
    for (const testvol::VolumeEntry& entry : testvol::ParseWholeVolume(volume)) {
      std::string name = Upper(entry.name);
      if (!name.empty() && name.back() == '!') name.pop_back();
      if (names.empty() || names.back() != name) names.push_back(name);
    }
  }
  return names;
}

// Nothing of the run's own is left beside the volumes: no work file, lock
// or temporary.
void ExpectNoLeftovers(const std::string& dir) {
  for (const std::string& name : e2e::ListDir(dir)) {
    EXPECT_TRUE(name == "t" || name == "o" || name == "change" || name == "bin" ||
                name.rfind("VOLARC.", 0) == 0)
        << name << " left in the run's directory";
  }
}

struct Change {
  const char* what;
  const char* command;  // run in the test's directory
  int changed;          // index into TREE_FILES of the item named; -1: none
};

const Change CHANGES[] = {
    {"nothing changed", "true", -1},
    {"directory swapped for a link outside", "rm -r t/zz && ln -s \"$PWD/o\" t/zz", 4},
    {"directory swapped for another", "mv t/zz t/old && mkdir t/zz && cp o/f t/zz/f", 4},
    {"file replaced by another of its size", "head -c 20000 /dev/zero > t/new && mv -f t/new t/a12",
     2},
    {"file swapped for a link outside", "rm t/a12 && ln -s \"$PWD/o/f\" t/a12", 2},
    {"file grown in place", "printf more >> t/a12", 2},
};

TEST(PackTreeChanges, AChangeAfterTheCheckIsNamedAndNothingOutsideIsPacked) {
  for (const char* road : {"", "2"}) {
    for (const Change& change : CHANGES) {
      SCOPED_TRACE(std::string(change.what) + (*road ? " -j 2" : " without -j"));
      e2e::TempDir dir;
      WriteTree(dir);
      WriteProgram(dir / "change", "cd '" + dir.path() + "' && " + change.command);
      std::vector<std::string> args = {"c", "--from", "t", "/m30000", "--lang=en"};
      if (*road) args.insert(args.end(), {"-j", road});
      e2e::RunResult r =
          e2e::Kelvor(dir.path(), args, {"KELVOR_TEST_AFTER_CHECK=" + (dir / "change")});

      const std::vector<std::string> names = EntryNames(dir.path());
      if (change.changed < 0) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(names, STORED);
        ExpectNoLeftovers(dir.path());
        continue;
      }
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_TRUE(e2e::EndsWith(r.out, "Error in TOSK.EXE")) << r.out;
      const std::string item = "./t/" + TREE_FILES[static_cast<std::size_t>(change.changed)];
      EXPECT_NE(r.err.find("kelvor: " + item + ": changed during the run\n"), std::string::npos)
          << r.err;
      // Only whole entries of the files before it; never the changed item.
      for (const std::string& name : names) {
        const auto at = std::find(STORED.begin(), STORED.end(), name);
        ASSERT_NE(at, STORED.end()) << name;
        EXPECT_LT(at - STORED.begin(), change.changed) << name << " packed";
      }
      ExpectNoLeftovers(dir.path());
    }
  }
}

// The same swap made by tosk itself while it packs the first file, with no
// hook: the classic road opens each file only when its turn comes, and tosk
// reads the descriptor kelvor checked.
TEST(PackTreeChanges, ALinkPutInPlaceWhileToskRunsIsNeverFollowed) {
  e2e::TempDir dir;
  WriteTree(dir);
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::copy_file(e2e::kKelvor, dir / "bin/kelvor");
  WriteProgram(dir / "bin/tosk", "cd '" + dir.path() +
                                     "' && if [ -d t/zz ] && [ ! -L t/zz ]; then rm -r t/zz && "
                                     "ln -s \"$PWD/o\" t/zz; fi && exec '" +
                                     e2e::kTosk + "' \"$@\"");
  e2e::RunResult r = e2e::Run({dir / "bin/kelvor", "c", "--from", "t", "/m30000", "--lang=en"},
                              e2e::InDir(dir.path()));
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("kelvor: ./t/zz/f: changed during the run\n"), std::string::npos) << r.err;
  EXPECT_EQ(EntryNames(dir.path()), (std::vector<std::string>{"A10", "A11", "A12", "A13"}));
  ExpectNoLeftovers(dir.path());
}

// Runs kelvor as a user that mode 000 keeps out, even when the tests run as
// root; empty when there is no way to.
std::vector<std::string> AsUnprivileged() {
  if (geteuid() != 0) return {e2e::kKelvor};
  for (const char* setpriv : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (access(setpriv, X_OK) == 0) {
      return {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", e2e::kKelvor};
    }
  }
  return {};
}

// -L: a followed link is the file its target was at the check; a link
// pointed elsewhere since (a file of the same size outside the tree) ends
// the run naming the link, and the other file's bytes reach no volume.
TEST(PackTreeChanges, AFollowedLinkRetargetedAfterTheCheckIsNamed) {
  const std::string other(OUTSIDE.size(), 'X');
  for (const char* road : {"", "2"}) {
    SCOPED_TRACE(*road ? "-j 2" : "without -j");
    e2e::TempDir dir;
    WriteTree(dir);
    e2e::WriteFile(dir / "o/g", other);
    ASSERT_EQ(::symlink((dir / "o/f").c_str(), (dir / "t/zz/l").c_str()), 0);
    WriteProgram(dir / "change", "cd '" + dir.path() + "' && ln -sfn \"$PWD/o/g\" t/zz/l");
    std::vector<std::string> args = {"c", "--from", "t", "/m30000", "-L", "--lang=en"};
    if (*road) args.insert(args.end(), {"-j", road});
    e2e::RunResult r =
        e2e::Kelvor(dir.path(), args, {"KELVOR_TEST_AFTER_CHECK=" + (dir / "change")});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("kelvor: ./t/zz/l: changed during the run\n"), std::string::npos) << r.err;
    for (const std::string& name : e2e::ListDir(dir.path())) {
      if (name.rfind("VOLARC.", 0) != 0) continue;
      EXPECT_EQ(e2e::ReadFile(dir / name).find(other), std::string::npos) << name;
    }
    ExpectNoLeftovers(dir.path());
  }
}

// A file that cannot be read is named by the check: the run is refused and
// nothing is written, for a tree and for a script alike.
TEST(PackUnreadable, NamedByTheCheckBeforeAnythingIsWritten) {
  const std::vector<std::string> kelvor = AsUnprivileged();
  if (kelvor.empty()) GTEST_SKIP() << "running as root without setpriv to drop privileges";
  struct Case {
    std::vector<std::string> args;
    std::string item;
    std::string refusal;
  } cases[] = {
      {{"c", "--from", "t"}, "./t/a11", "\nError: files below t refused; no volume written\n"},
      {{"c", "LIST"}, "t/a11", "\nError: script LIST.TXT refused; no volume written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    e2e::TempDir dir;
    WriteTree(dir);
    e2e::WriteFile(dir / "LIST.TXT", "t/a10\nt/a11\nt/a12\n");
    ASSERT_EQ(chmod((dir / "t/a11").c_str(), 0), 0);
    // The unprivileged user may write the volumes here.
    for (const char* sub : {"", "/t", "/t/zz", "/o"}) {
      ASSERT_EQ(chmod((dir.path() + sub).c_str(), 0777), 0);
    }
    const std::vector<std::string> before = e2e::ListDir(dir.path());
    std::vector<std::string> argv = kelvor;
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("--lang=en");
    e2e::RunResult r = e2e::Run(argv, e2e::InDir(dir.path()));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("kelvor: " + c.item + ": cannot read (Permission denied)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(e2e::ListDir(dir.path()), before);
  }
}

}  // namespace
