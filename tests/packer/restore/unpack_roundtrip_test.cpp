// The full round trip on the built programs: a tree packed with "kelvor c"
// into several volumes, then each volume unpacked in order, in one fresh
// directory, and every file compared byte for byte with its original.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "format/names.h"
#include "platform/platform.h"
#include "test_volumes.h"
#include "trees.h"

namespace {

using e2e::DataKind;
using e2e::MakeData;

struct SourceFile {
  std::string path;  // below the packed top directory, "/" separated, upper case
  std::string data;
  bool stored;  // listed with "!"
};

struct VolumeScan {
  int entries = 0;
  int split_stored = 0;      // stored entries that continue in the next volume
  int split_compressed = 0;  // compressed entries that continue
  std::int32_t longest = 0;  // the largest data length of one entry
};

VolumeScan Scan(const std::vector<std::string>& volumes) {
  VolumeScan scan;
  for (const std::string& bytes : volumes) {
    for (const testvol::VolumeEntry& entry : testvol::ParseWholeVolume(bytes)) {
      ++scan.entries;
      if (entry.flags & testvol::CONTINUES) {
        ++(entry.name.back() == '!' ? scan.split_stored : scan.split_compressed);
      }
      if (static_cast<std::int32_t>(entry.data.size()) > scan.longest) {
        scan.longest = static_cast<std::int32_t>(entry.data.size());
      }
    }
  }
  return scan;
}

// Packs the files with the given capacity option, unpacks every volume in
// order into a fresh directory and checks the result; returns the volumes.
std::vector<std::string> RoundTrip(const std::vector<SourceFile>& files,
                                   const std::string& capacity) {
  e2e::TempDir top;
  const std::string src = top / "src";
  std::string script;
  std::map<std::string, std::string> expected;
  for (const SourceFile& file : files) {
    std::filesystem::path path = std::filesystem::path(src) / "T" / file.path;
    std::filesystem::create_directories(path.parent_path());
    e2e::WriteFile(path.string(), file.data);
    // Two separators lead the item, so it is stored as the path below T.
    script += "./T/" + file.path + (file.stored ? "!" : "") + "\n";
    expected[file.path] = file.data;
  }
  e2e::WriteFile(src + "/LIST.TXT", script);

  e2e::RunOptions in_src;
  in_src.cwd = src;
  e2e::RunResult packed = e2e::Run({e2e::kKelvor, "c", "LIST", "VOL", capacity}, in_src);
  EXPECT_EQ(packed.status, EXIT_DONE) << packed.out;

  std::vector<std::string> volumes = testvol::ReadVolumes(src, "VOL");
  EXPECT_GE(volumes.size(), 2u);

  const std::string out = top / "out";
  mkdir(out.c_str(), 0777);
  e2e::RunOptions in_out;
  in_out.cwd = out;
  for (std::size_t n = 0; n < volumes.size(); ++n) {
    e2e::RunResult r = e2e::Run({e2e::kKelvor, "d", src + "/VOL." + std::to_string(n)}, in_out);
    EXPECT_EQ(r.status, EXIT_DONE) << "volume " << n << r.out;
  }
  // Every file whole, nothing else left (the work file removed) but the
  // record of the last join, kept for a run over its volume again.
  auto restored = trees::ReadTree(out);
  restored.erase(PART_RECORD);
  restored.erase(PART_RECORD_OLD);
  EXPECT_EQ(restored, expected);
  return volumes;
}

TEST(RoundTrip, SeveralVolumesWithBothKindsOfSplitAndNestedDirectories) {
  std::vector<SourceFile> files = {
      {"A.TXT", MakeData(DataKind::Text, 30000, 1), false},
      {"DIR/SUB/B.BIN", MakeData(DataKind::Random, 9000, 2), true},
      {"DIR/C.DAT", MakeData(DataKind::Runs, 40000, 3), false},
      {"D.TXT", MakeData(DataKind::Text, 6000, 4), true},
      {"DIR/SUB/DEEP/E.BIN", MakeData(DataKind::Binary, 25000, 5), false},
      {"F.EMP", "", false},
      {"G.EMP", "", true},
      {"H.TXT", MakeData(DataKind::Text, 2000, 6), false},
  };
  VolumeScan scan = Scan(RoundTrip(files, "/m7000"));
  EXPECT_GE(scan.split_stored, 1);
  EXPECT_GE(scan.split_compressed, 1);
}

TEST(RoundTrip, TargetSizeZeroPutsEveryFileIntoAVolumeOfItsOwn) {
  std::vector<SourceFile> files = {
      {"ONE.TXT", MakeData(DataKind::Text, 5000, 7), false},
      {"SUB/TWO.BIN", MakeData(DataKind::Random, 3000, 8), true},
      {"SUB/SUB/THREE.DAT", MakeData(DataKind::Binary, 8000, 9), false},
  };
  std::vector<std::string> volumes = RoundTrip(files, "/m0");
  ASSERT_EQ(volumes.size(), files.size() + 1);
  EXPECT_EQ(volumes[0], "");
  VolumeScan scan = Scan(volumes);
  EXPECT_EQ(scan.entries, 3);
  EXPECT_EQ(scan.split_stored + scan.split_compressed, 0);
}

TEST(RoundTrip, FilesLargerThanAVolume) {
  std::vector<SourceFile> files = {
      {"SMALL.TXT", MakeData(DataKind::Text, 1500, 10), false},
      {"X/Y/Z/HUGE.BIN", MakeData(DataKind::Random, 30000, 11), true},
      {"X/NOISE.DAT", MakeData(DataKind::Random, 20000, 12), false},
      {"X/Y/AFTER.TXT", MakeData(DataKind::Text, 3000, 13), false},
      {"LAST.BIN", MakeData(DataKind::Random, 4500, 14), true},
  };
  VolumeScan scan = Scan(RoundTrip(files, "/m4000"));
  EXPECT_GT(scan.longest, 4000);
}

}  // namespace
