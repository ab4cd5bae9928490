// Packing a set again under the name of an earlier, longer one: the new run
// replaces BASE.0 .. BASE.N, and what the earlier set has beyond them (and
// its manifest, when the new run writes none) must not stay to be read as
// part of the new set. Each case packs the old set, then the new one, and
// restores the new set whole.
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

  e2e::WriteFile(dir_ / "readme", "new readme\n");
  e2e::RunResult r = Pack("readme!\n", {});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(e2e::Exists(dir_ / "VOLARC.1"));
  for (const std::string& gone : {std::string("VOLARC.2"), leftover}) {
    EXPECT_FALSE(e2e::Exists(dir_ / gone)) << gone;
    EXPECT_NE(r.err.find("kelvor: " + gone + ": removed: left from an earlier set of this name"),
              std::string::npos)
        << r.err;
  }
  if (c.old_manifest) {
    EXPECT_FALSE(e2e::Exists(dir_ / "VOLARC.sha256"));
  }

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
// only looks like a volume, is not touched.
TEST(ReplacedSetNeighbours, AreLeftAlone) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "readme", "readme\n");
  e2e::WriteFile(dir / "LIST.TXT", "readme!\n");
  for (const char* other : {"OTHER.5", "VOLARC.7.bak", "VOLARC.07", "VOLARC.4.img"}) {
    e2e::WriteFile(dir / other, "not ours\n");
  }
  e2e::RunResult r =
      e2e::Run({e2e::kKelvor, "c", "list", "/m0", "--manifest", "/e"}, e2e::InDir(dir.path()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* other : {"OTHER.5", "VOLARC.7.bak", "VOLARC.07", "VOLARC.4.img"}) {
    EXPECT_EQ(e2e::ReadFile(dir / other), "not ours\n") << other;
  }
  EXPECT_TRUE(e2e::Exists(dir / "VOLARC.sha256"));
  EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;
}

// Images: a set of one disk made where an earlier set took three.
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
  EXPECT_FALSE(e2e::Exists(dir / "disks.1.img"));
  EXPECT_FALSE(e2e::Exists(dir / "disks.2.img"));

  e2e::RunResult x =
      e2e::Run({e2e::kKelvor, "x", "disks.0.img", "-C", "out", "/e"}, e2e::InDir(dir.path()));
  EXPECT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_EQ(e2e::ListDir(dir / "out"), std::vector<std::string>{"README"});
  EXPECT_EQ(e2e::ReadFile(dir / "out/README"), "new readme\n");
}

}  // namespace
