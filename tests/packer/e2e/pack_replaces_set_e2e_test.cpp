// Packing a set again under the name of an earlier, longer one: before the
// first volume is written, every file named like a volume of the set
// (BASE.N, BASE.N.img, any case) and its manifest are moved aside under
// NAME~, never deleted, so that nothing of the earlier set is read as part
// of the new one, even when the new run is cut short. Each case packs the
// old set, then the new one, and restores the new set whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e.h"
#include "installed_tools.h"

namespace {

using e2e::DataKind;
using e2e::MakeData;

struct ReplaceCase {
  const char* label;
  std::vector<std::string> options;   // given to both runs
  bool old_manifest = false;          // the earlier run wrote VOLARC.sha256
  const char* renamed_leftover = "";  // the earlier set's VOLARC.3 renamed so
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.label;
}

class ReplacedSet : public ::testing::TestWithParam<ReplaceCase> {
 protected:
  e2e::TempDir dir_;

  e2e::RunResult Pack(const std::string& script, std::vector<std::string> extra) {
    e2e::WriteFile(dir_ / "LIST.TXT", script);
    std::vector<std::string> argv = {e2e::kKelvor, "c", "list", "/m0", "--lang=en"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto& more = GetParam().options;
    argv.insert(argv.end(), more.begin(), more.end());
    return e2e::Run(argv, e2e::InDir(dir_.path()));
  }
};

TEST_P(ReplacedSet, LeavesNothingOfTheEarlierSetToBeRestored) {
  const ReplaceCase& c = GetParam();
  // /m0: the old set is VOLARC.0 (empty) and one volume per file, the
  // readme last, in VOLARC.3.
  e2e::WriteFile(dir_ / "a.bin", MakeData(DataKind::Random, 3000, 1));
  e2e::WriteFile(dir_ / "b.txt", MakeData(DataKind::Text, 2000, 2));
  e2e::WriteFile(dir_ / "readme", "old readme\n");
  std::vector<std::string> old_extra;
  if (c.old_manifest) old_extra.push_back("--manifest");
  ASSERT_EQ(Pack("a.bin!\nb.txt\nreadme!\n", old_extra).status, 0);
  ASSERT_TRUE(e2e::Exists(dir_ / "VOLARC.3"));
  std::string leftover = "VOLARC.3";
  if (*c.renamed_leftover) {
    leftover = c.renamed_leftover;
    std::filesystem::rename(dir_ / "VOLARC.3", dir_ / leftover);
  }

  std::vector<std::string> earlier = {"VOLARC.0", "VOLARC.1", "VOLARC.2", leftover};
  if (c.old_manifest) {
    earlier.push_back("VOLARC.sha256");
    earlier.push_back("VOLARC.mtree");
  }
  std::vector<std::string> earlier_bytes;
  for (const std::string& name : earlier) earlier_bytes.push_back(e2e::ReadFile(dir_ / name));

  e2e::WriteFile(dir_ / "readme", "new readme\n");
  e2e::RunResult r = Pack("readme!\n", {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(e2e::Exists(dir_ / "VOLARC.1"));
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    EXPECT_EQ(e2e::ReadFile(dir_ / (earlier[i] + "~")), earlier_bytes[i]) << earlier[i];
  }
  for (const std::string& gone : {std::string("VOLARC.2"), leftover}) {
    EXPECT_FALSE(e2e::Exists(dir_ / gone)) << gone;
  }
  EXPECT_FALSE(e2e::Exists(dir_ / "VOLARC.sha256"));
  EXPECT_FALSE(e2e::Exists(dir_ / "VOLARC.mtree"));
  EXPECT_EQ(e2e::CountOf(r.err, "moved aside"), 1) << r.err;
  EXPECT_NE(r.err.find("kelvor: VOLARC.0: warning: " + std::to_string(earlier.size()) +
                       " file(s) of an earlier set of this name moved aside as NAME~\n"),
            std::string::npos)
      << r.err;

  e2e::RunResult x =
      e2e::Run({e2e::kKelvor, "x", "VOLARC", "-C", "out", "/e"}, e2e::InDir(dir_.path()));
  EXPECT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_EQ(e2e::ReadFile(dir_ / "out/README"), "new readme\n");
  EXPECT_EQ(e2e::ListDir(dir_ / "out"), std::vector<std::string>{"README"});
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ReplacedSet,
    ::testing::Values(ReplaceCase{"OneToskPerFile", {}, false, ""},
                      ReplaceCase{"Threads", {"-j", "2"}, false, ""},
                      ReplaceCase{"LeftoverInOtherCase", {}, false, "volarc.3"},
                      ReplaceCase{"EarlierManifest", {}, true, ""},
                      ReplaceCase{"EarlierManifestThreads", {"-j", "2"}, true, ""}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) {
      return std::string(info.param.label);
    });

// A run that writes a manifest keeps it; a file of another set, or one that
// only looks like a volume, is not touched; a user's files named like a
// volume or image of the set, in any case, are moved aside whole.
TEST(ReplacedSetNeighbours, AreLeftAloneOrMovedAside) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "readme", "readme\n");
  e2e::WriteFile(dir / "LIST.TXT", "readme!\n");
  const std::vector<std::string> others = {"OTHER.5", "VOLARC.7.bak", "VOLARC.07", "VOLARC.5~"};
  const std::vector<std::string> moved = {"volarc.2", "VOLARC.4.img", "VolArc.9.IMA",
                                          "volarc.sha256"};
  for (const std::string& name : others) e2e::WriteFile(dir / name, "not ours\n");
  for (const std::string& name : moved) e2e::WriteFile(dir / name, "notes of " + name);
  e2e::RunResult r =
      e2e::Run({e2e::kKelvor, "c", "list", "/m0", "--manifest", "/e"}, e2e::InDir(dir.path()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const std::string& name : others) {
    EXPECT_EQ(e2e::ReadFile(dir / name), "not ours\n") << name;
  }
  for (const std::string& name : moved) {
    EXPECT_FALSE(e2e::Exists(dir / name)) << name;
    EXPECT_EQ(e2e::ReadFile(dir / (name + "~")), "notes of " + name);
  }
  EXPECT_TRUE(e2e::Exists(dir / "VOLARC.sha256"));
  EXPECT_EQ(e2e::CountOf(r.err, "moved aside"), 1) << r.err;
  EXPECT_NE(r.err.find("kelvor: volarc.2: warning: 4 file(s) of an earlier set of this name "
                       "moved aside as NAME~\n"),
            std::string::npos)
      << r.err;
}

// A listed file that the run would move aside is refused by the check
// before anything is written, as a volume of the run is.
TEST(ReplacedSetNeighbours, ListedFileNamedLikeTheSetIsRefused) {
  for (const std::string name : {"volarc.5", "VOLARC.3.img", "Volarc.Sha256"}) {
    SCOPED_TRACE(name);
    e2e::TempDir dir;
    e2e::WriteFile(dir / name, "notes\n");
    e2e::WriteFile(dir / "LIST.TXT", name + "!\n");
    e2e::RunResult r = e2e::Run({e2e::kKelvor, "c", "list", "/e"}, e2e::InDir(dir.path()));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("refused; no volume written"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("kelvor: " + name + "!: "), std::string::npos) << r.err;
    EXPECT_EQ(e2e::ListDir(dir.path()), (std::vector<std::string>{"LIST.TXT", name}));
    EXPECT_EQ(e2e::ReadFile(dir / name), "notes\n");
  }
}

// A re-pack cut short (here tosk cannot be found for the second file) over
// an earlier, longer set: its volumes are the only ones under the set's
// names, so a whole-set restore gives none of the earlier set's files.
TEST(ReplacedSetNeighbours, InterruptedRunLeavesNoEarlierVolumeInTheSet) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "a.bin", MakeData(DataKind::Random, 3000, 1));
  e2e::WriteFile(dir / "b.txt", MakeData(DataKind::Text, 2000, 2));
  e2e::WriteFile(dir / "readme", "old readme\n");
  e2e::WriteFile(dir / "LIST.TXT", "a.bin!\nb.txt!\nreadme!\n");
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "list", "/m0"}, e2e::InDir(dir.path())).status, 0);
  ASSERT_TRUE(e2e::Exists(dir / "VOLARC.3"));

  // A kelvor with no tosk beside it nor on its PATH.
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::copy_file(e2e::kKelvor, dir / "bin/kelvor");
  e2e::WriteFile(dir / "readme", "new readme\n");
  e2e::WriteFile(dir / "LIST.TXT", "readme!\nb.txt\n");
  e2e::RunOptions alone = e2e::InDir(dir.path());
  alone.env = {"PATH=" + (dir / "bin")};
  e2e::RunResult r = e2e::Run({dir / "bin/kelvor", "c", "list", "/m0", "/e"}, alone);
  ASSERT_NE(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(e2e::Exists(dir / "VOLARC.2"));
  EXPECT_FALSE(e2e::Exists(dir / "VOLARC.3"));
  EXPECT_TRUE(e2e::Exists(dir / "VOLARC.3~"));

  e2e::Run({e2e::kKelvor, "x", "VOLARC", "-C", "out", "/e"}, e2e::InDir(dir.path()));
  EXPECT_EQ(e2e::ListDir(dir / "out"), std::vector<std::string>{"README"});
  EXPECT_EQ(e2e::ReadFile(dir / "out/README"), "new readme\n");
}

// Images: a set of one disk made where an earlier set took three; the
// earlier images are moved aside.
TEST(ReplacedSetImages, LeaveNoEarlierImage) {
  if (FindProgram("mformat").empty()) GTEST_SKIP() << "mtools is not installed";
  e2e::TempDir dir;
  // Four stored files of 100,000 bytes: three disks of 160 KB.
  for (const char* name : {"r1", "r2", "r3", "r4"}) {
    e2e::WriteFile(dir / name, MakeData(DataKind::Random, 100000, static_cast<unsigned>(name[1])));
  }
  e2e::WriteFile(dir / "readme", "old readme\n");
  e2e::WriteFile(dir / "LIST.TXT", "r1!\nr2!\nr3!\nr4!\nreadme!\n");
  std::vector<std::string> argv = {e2e::kKelvor, "c",   "list",    "disks",
                                   "--disk",     "160", "--image", "/e"};
  ASSERT_EQ(e2e::Run(argv, e2e::InDir(dir.path())).status, 0);
  ASSERT_TRUE(e2e::Exists(dir / "disks.2.img"));

  e2e::WriteFile(dir / "readme", "new readme\n");
  e2e::WriteFile(dir / "LIST.TXT", "readme!\n");
  e2e::RunResult r = e2e::Run(argv, e2e::InDir(dir.path()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(e2e::Exists(dir / "disks.0.img"));
  for (const char* earlier : {"disks.0.img~", "disks.1.img~", "disks.2.img~"}) {
    EXPECT_TRUE(e2e::Exists(dir / earlier)) << earlier;
  }
  EXPECT_FALSE(e2e::Exists(dir / "disks.1.img"));
  EXPECT_FALSE(e2e::Exists(dir / "disks.2.img"));

  e2e::RunResult x =
      e2e::Run({e2e::kKelvor, "x", "disks.0.img", "-C", "out", "/e"}, e2e::InDir(dir.path()));
  EXPECT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_EQ(e2e::ListDir(dir / "out"), std::vector<std::string>{"README"});
  EXPECT_EQ(e2e::ReadFile(dir / "out/README"), "new readme\n");
}

}  // namespace
