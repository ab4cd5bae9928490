// Packing into fewer bytes in the same format: --best writes tosk's
// optimal-parse streams, --store-incompressible stores a file whose stream
// is not smaller than it under its "!" name. With and without -j the
// volumes are exactly the ones predicted, and restore byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "codec.h"
#include "e2e.h"
#include "test_volumes.h"
#include "trees.h"

namespace {

using e2e::DataKind;
using e2e::MakeData;

struct SmallerCase {
  const char* name;
  std::vector<std::string> options;
  bool best;
  bool store;
};
void PrintTo(const SmallerCase& c, std::ostream* os) {
  *os << c.name;
}

class PackSmaller : public testing::TestWithParam<SmallerCase> {};

TEST_P(PackSmaller, VolumesAsPredictedAndRestored) {
  const SmallerCase& c = GetParam();
  e2e::TempDir dir;
  const std::string text = MakeData(DataKind::Text, 30000, 1);
  const std::string noise = MakeData(DataKind::Random, 20000, 2);
  const std::string log = MakeData(DataKind::Text, 5000, 3);
  e2e::WriteFile(dir / "text.txt", text);
  e2e::WriteFile(dir / "noise.bin", noise);
  e2e::WriteFile(dir / "empty.txt", "");
  e2e::WriteFile(dir / "log.txt", log);
  e2e::WriteFile(dir / "LIST.TXT", "text.txt\nnoise.bin\nempty.txt\nlog.txt\n");
  std::vector<std::string> args = {e2e::kKelvor, "c", "list", "/m20000"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  e2e::RunResult r = e2e::Run(args, e2e::InDir(dir.path()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const tosk::Parse parse = c.best ? tosk::Parse::Best : tosk::Parse::Greedy;
  const std::string noise_stream = tosk::Compress(noise, parse);
  ASSERT_GE(noise_stream.size(), noise.size());
  std::vector<testvol::PackedFile> files = {{"text.txt", tosk::Compress(text, parse)},
                                            {"noise.bin", noise_stream},
                                            {"empty.txt", ""},
                                            {"log.txt", tosk::Compress(log, parse)}};
  // The stream of random bytes is longer than the file; the empty file
  // gains nothing from being stored.
  if (c.store) files[1] = {"noise.bin!", noise};
  std::vector<std::vector<testvol::VolumeEntry>> volumes;
  for (const std::string& bytes : testvol::ReadVolumes(dir.path(), "VOLARC")) {
    volumes.push_back(testvol::ParseWholeVolume(bytes));
  }
  EXPECT_EQ(volumes, testvol::PredictVolumes(20000, files));

  r = e2e::Run({e2e::kKelvor, "x", "VOLARC.0", "-C", "out"}, e2e::InDir(dir.path()));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(trees::ReadTree(dir / "out"),
            (std::map<std::string, std::string>{
                {"EMPTY.TXT", ""}, {"LOG.TXT", log}, {"NOISE.BIN", noise}, {"TEXT.TXT", text}}));
}

INSTANTIATE_TEST_SUITE_P(
    Pack, PackSmaller,
    testing::Values(
        SmallerCase{"Best", {"--best"}, true, false},
        SmallerCase{"BestOnThreads", {"--best", "-j", "2"}, true, false},
        SmallerCase{"Store", {"--store-incompressible"}, false, true},
        SmallerCase{"StoreOnThreads", {"--store-incompressible", "-j", "3"}, false, true},
        SmallerCase{"Both", {"--best", "--store-incompressible"}, true, true},
        SmallerCase{"BothOnThreads", {"-j", "2", "--best", "--store-incompressible"}, true, true}),
    [](const testing::TestParamInfo<SmallerCase>& info) { return std::string(info.param.name); });

// The options belong to c alone.
TEST(PackSmallerOptions, RefusedForOtherCodes) {
  e2e::TempDir dir;
  for (const char* option : {"--best", "--store-incompressible"}) {
    e2e::RunResult r = e2e::Run({e2e::kKelvor, "x", "VOLARC.0", option}, e2e::InDir(dir.path()));
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_NE(r.err.find(option), std::string::npos) << r.err;
  }
}

}  // namespace
