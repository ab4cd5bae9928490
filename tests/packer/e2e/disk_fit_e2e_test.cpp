// Files that cannot fit on two disks: a file spans two volumes at most, so
// with --disk, --image and -n --disk every such file is listed with its
// stored size and the most that fits, before anything is compressed when
// its size already proves it and after compression otherwise, and nothing
// is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

using e2e::DataKind;
using e2e::MakeData;

// The ways past it that a script's run can take, -n and --image included.
const std::string kSuggestion =
    "kelvor: a file spans two disks at most; ways past it: a larger --disk, "
    "--store-incompressible, the file left out of the script or split, or /mSIZE without --disk "
    "and --image: a volume then outgrows the size\n";

struct FitCase {
  const char* name;
  std::vector<std::string> options;
  std::string script;
  std::vector<std::string> listed;  // the detail lines' starts, in order
};
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << c.name;
}

class DiskFit : public testing::TestWithParam<FitCase> {};

TEST_P(DiskFit, ListsEveryFileAndWritesNothing) {
  const FitCase& c = GetParam();
  e2e::TempDir dir;
  // Random bytes stored or compressed stay about 800 KB; 8 MB of zero bytes
  // cannot compress below about 940 KB; a 360 KB disk holds a little less.
  e2e::WriteFile(dir / "big.bin", MakeData(DataKind::Random, 800000, 1));
  e2e::WriteFile(dir / "noise.dat", MakeData(DataKind::Random, 800000, 2));
  e2e::WriteFile(dir / "zeros.img", std::string(8 << 20, '\0'));
  e2e::WriteFile(dir / "small.txt", MakeData(DataKind::Text, 3000, 3));
  e2e::WriteFile(dir / "LIST.TXT", c.script);
  std::vector<std::string> args = {e2e::kKelvor, "c", "list", "--disk", "360", "--lang=en"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  e2e::RunResult r = e2e::Run(args, e2e::InDir(dir.path()));
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  std::size_t at = 0;
  for (const std::string& line : c.listed) {
    const std::size_t found = r.err.find("kelvor: " + line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(", at most ", found), std::string::npos);
    at = found;
  }
  EXPECT_TRUE(e2e::EndsWith(r.err, kSuggestion)) << r.err;
  EXPECT_EQ(r.err.find("small.txt"), std::string::npos);
  EXPECT_EQ(e2e::ListDir(dir.path()), (std::vector<std::string>{"LIST.TXT", "big.bin", "noise.dat",
                                                                "small.txt", "zeros.img"}));
}

INSTANTIATE_TEST_SUITE_P(
    Pack, DiskFit,
    testing::Values(
        // Both are found from their sizes, before compressing.
        FitCase{"SizeProvesIt",
                {},
                "big.bin!\nsmall.txt\nzeros.img\n",
                {"big.bin: 800000 bytes stored", "zeros.img: at least "}},
        FitCase{"SizeProvesItForImages",
                {"--image"},
                "zeros.img\nsmall.txt\nbig.bin!\n",
                {"zeros.img: at least ", "big.bin: 800000 bytes stored"}},
        // The random bytes' stream is known only once compressed.
        FitCase{"StreamProvesIt", {"--image"}, "small.txt\nnoise.dat\n", {"noise.dat: "}},
        FitCase{"DryRunStopsAtTheSize",
                {"-n"},
                "noise.dat\nsmall.txt\nbig.bin!\n",
                {"big.bin: 800000 bytes stored"}},
        FitCase{"StreamListedInTheDryRun", {"-n"}, "noise.dat\nsmall.txt\n", {"noise.dat: "}}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// Storing the random bytes makes them no smaller: still listed, with the
// file's own size.
TEST(DiskFitStored, StoreIncompressibleStillListed) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "noise.dat", MakeData(DataKind::Random, 800000, 2));
  e2e::WriteFile(dir / "LIST.TXT", "noise.dat\n");
  e2e::RunResult r = e2e::Run({e2e::kKelvor, "c", "list", "--disk", "360", "--image",
                               "--store-incompressible", "--lang=en"},
                              e2e::InDir(dir.path()));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("kelvor: noise.dat: 800000 bytes stored, at most "), std::string::npos)
      << r.err;
}

// The ways past a volume left larger than a disk, for a script's run.
const std::string kVolumeSuggestion =
    "kelvor: a volume outgrows the disk where a file falls; ways past it: a larger --disk, "
    "--store-incompressible, the file left out of the script or split, or --disk without --image: "
    "the volume then outgrows the disk\n";

// A file that two disks could hold, begun near the end of a volume,
// leaves more than a disk for the next one: the volume is named, then the
// ways past it.
TEST(DiskFitPlacement, VolumeLeftTooLargeIsNamed) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "a.bin", MakeData(DataKind::Random, 100000, 4));
  e2e::WriteFile(dir / "big.bin", MakeData(DataKind::Random, 300000, 5));
  e2e::WriteFile(dir / "LIST.TXT", "a.bin!\nbig.bin!\n");
  e2e::RunResult r = e2e::Run({e2e::kKelvor, "c", "list", "--disk", "160", "--image", "--lang=en"},
                              e2e::InDir(dir.path()));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("kelvor: VOLARC.1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("fit on two disks"), std::string::npos) << r.err;
  EXPECT_TRUE(e2e::EndsWith(r.err, kVolumeSuggestion)) << r.err;
  EXPECT_EQ(e2e::ListDir(dir.path()), (std::vector<std::string>{"LIST.TXT", "a.bin", "big.bin"}));
}

// The dry run of an image run refuses what the image run refuses before it
// writes anything: the same status and the same lines on standard error,
// and neither writes a file.
TEST(DiskImageDryRun, RefusesWhatTheImageRunRefuses) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string refusal;
  } cases[] = {
      {"a volume name an image cannot carry",
       {"LIST", "NOTADOSNAME", "--disk", "360"},
       1,
       "kelvor: NOTADOSNAME: not a DOS name"},
      {"a volume left larger than a disk", {"LIST", "--disk", "160"}, 2, "kelvor: VOLARC.1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    e2e::WriteFile(dir / "a.bin", MakeData(DataKind::Random, 100000, 4));
    e2e::WriteFile(dir / "big.bin", MakeData(DataKind::Random, 300000, 5));
    e2e::WriteFile(dir / "LIST.TXT", "a.bin!\nbig.bin!\n");
    const std::vector<std::string> before = e2e::ListDir(dir.path());
    std::vector<std::string> run = {e2e::kKelvor, "c"};
    run.insert(run.end(), c.args.begin(), c.args.end());
    run.insert(run.end(), {"--image", "--lang=en"});
    std::vector<std::string> dry = run;
    dry.push_back("-n");
    e2e::RunResult real = e2e::Run(run, e2e::InDir(dir.path()));
    e2e::RunResult planned = e2e::Run(dry, e2e::InDir(dir.path()));
    EXPECT_EQ(real.status, c.status) << real.out << real.err;
    EXPECT_EQ(planned.status, c.status) << planned.out << planned.err;
    EXPECT_EQ(real.err.rfind(c.refusal, 0), 0u) << real.err;
    EXPECT_EQ(planned.err, real.err);
    EXPECT_EQ(e2e::ListDir(dir.path()), before);
  }
}

}  // namespace
