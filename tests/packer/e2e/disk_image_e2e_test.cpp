// Packing for real disks, end to end with the built programs and the real
// mtools and dosfstools: images of each volume, checked by the tools
// themselves against the volumes of a plain run; the dry run's plan; the
// refusals that must come before anything is written; d on an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "installed_tools.h"
#include "set/floppy_formats.h"
#include "test_volumes.h"
#include "trees.h"

namespace {

using namespace testvol;

using e2e::kKelvor;

std::string Num(long long n) {
  return std::to_string(n);
}

class DiskImages : public ::testing::TestWithParam<int> {
 protected:
  e2e::TempDir dir_;
};

// Noise, stored and compressed, and text, in two directories: more than
// one disk of either format, with files split across disks.
std::vector<trees::TreeFile> ImageTree() {
  using e2e::DataKind;
  return {
      {"SRC/APP/R1.BIN", "SRC/APP/R1.BIN!", DataKind::Random, 500000, 1},
      {"SRC/APP/R2.BIN", "SRC/APP/R2.BIN", DataKind::Random, 700000, 2},
      {"SRC/APP/T1.TXT", "SRC/APP/T1.TXT", DataKind::Text, 300000, 3},
      {"SRC/APP/SUB/R3.BIN", "SRC/APP/SUB/R3.BIN!", DataKind::Random, 600000, 4},
      {"SRC/APP/SUB/E.TXT", "SRC/APP/SUB/E.TXT", DataKind::Text, 0, 5},
  };
}

TEST_P(DiskImages, HoldTheVolumesOfThePlainRunAndRestoreTheTree) {
  REQUIRE_MTOOLS();
  const FloppyFormat& format = *FindFloppyFormat(Num(GetParam()));
  const long long capacity = OneFileCapacity(format);
  trees::WriteTree(dir_.path(), ImageTree());
  std::filesystem::create_directory(dir_ / "img");
  std::filesystem::create_directory(dir_ / "plain");
  std::filesystem::create_directory(dir_ / "back");

  e2e::RunResult plain = e2e::Run({kKelvor, "c", "LIST.TXT", "plain/DISKS", "/m" + Num(capacity)},
                                  e2e::InDir(dir_.path()));
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  const std::vector<std::string> volumes = ReadVolumes(dir_ / "plain", "DISKS");
  ASSERT_GE(volumes.size(), 2u) << "the tree should take more than one disk";

  // The dry run: each volume's name and size as the plain run wrote them,
  // and not one file written.
  const std::vector<std::string> before = e2e::ListDir(dir_ / "img");
  e2e::RunResult plan = e2e::Run(
      {kKelvor, "c", "LIST.TXT", "img/DISKS", "--disk", Num(format.kilobytes), "-n", "--lang=en"},
      e2e::InDir(dir_.path()));
  ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
  for (std::size_t n = 0; n < volumes.size(); ++n) {
    EXPECT_NE(plan.out.find("img/DISKS." + Num(n) + ": " + Num(volumes[n].size()) + " bytes\n"),
              std::string::npos)
        << plan.out;
  }
  EXPECT_EQ(plan.out.find("img/DISKS." + Num(volumes.size()) + ":"), std::string::npos) << plan.out;
  EXPECT_EQ(e2e::ListDir(dir_ / "img"), before);
  EXPECT_FALSE(e2e::Exists(dir_ / "_"));

  e2e::RunResult packed =
      e2e::Run({kKelvor, "c", "LIST.TXT", "img/DISKS", "--disk", Num(format.kilobytes), "--image"},
               e2e::InDir(dir_.path()));
  ASSERT_EQ(packed.status, 0) << packed.out << packed.err;

  std::vector<std::string> expected_files;
  for (std::size_t n = 0; n < volumes.size(); ++n) {
    SCOPED_TRACE("volume " + Num(n));
    const std::string image = dir_ / ("img/DISKS." + Num(n) + ".img");
    expected_files.push_back("DISKS." + Num(n) + ".img");
    ASSERT_TRUE(e2e::Exists(image));
    EXPECT_EQ(static_cast<long long>(e2e::ReadFile(image).size()), DiskBytes(format));

    e2e::RunResult fsck = RunInstalled("fsck.fat", {"-n", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;

    e2e::RunResult listing = RunInstalled("mdir", {"-i", image, "::"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("Volume in drive : is DISK" + Num(n + 1)), std::string::npos)
        << listing.out;
    e2e::RunResult names = RunInstalled("mdir", {"-b", "-a", "-i", image, "::/"});
    EXPECT_EQ(names.out, "::/DISKS." + Num(n) + "\n");

    e2e::RunResult inside = RunInstalled("mcopy", {"-i", image, "::DISKS." + Num(n), "-"});
    ASSERT_EQ(inside.status, 0) << inside.err;
    EXPECT_TRUE(inside.out == volumes[n]) << "the image's volume differs from the plain run's";
  }
  // Only the images stay: the loose volumes went once their images held them.
  std::vector<std::string> left = e2e::ListDir(dir_ / "img");
  std::sort(left.begin(), left.end());
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(left, expected_files);

  // d takes each image where it takes a volume, joining the split files.
  for (std::size_t n = 0; n < volumes.size(); ++n) {
    e2e::RunResult restored =
        e2e::Run({kKelvor, "d", "../img/DISKS." + Num(n) + ".img"}, e2e::InDir(dir_ / "back"));
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
  }
  // The last volume's run leaves no record behind: the tree alone.
  std::map<std::string, std::string> original;
  for (const trees::TreeFile& file : ImageTree()) {
    original[file.path.substr(file.path.find("APP/") + 4)] = e2e::ReadFile(dir_ / file.path);
  }
  EXPECT_TRUE(trees::ReadTree(dir_ / "back") == original) << "the restored tree differs";

  // x, t and l take the first image and follow DISKS.1.img, ... as they
  // follow volumes.
  e2e::RunResult whole =
      e2e::Run({kKelvor, "x", "img/DISKS.0.img", "-C", "whole", "-q"}, e2e::InDir(dir_.path()));
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  EXPECT_TRUE(trees::ReadTree(dir_ / "whole") == original) << "x from the images differs";

  e2e::RunResult tested =
      e2e::Run({kKelvor, "t", "img/DISKS.0.img", "/e"}, e2e::InDir(dir_.path()));
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  EXPECT_NE(tested.out.find("Files: " + Num(original.size()) + "\n"), std::string::npos)
      << tested.out;
  EXPECT_TRUE(e2e::EndsWith(tested.out, "Structure intact; contents not checked (no manifest).\n"))
      << tested.out;

  e2e::RunResult listed = e2e::Run({kKelvor, "l", "img/DISKS.0.img"}, e2e::InDir(dir_.path()));
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  for (const auto& [name, data] : original) {
    // The restored size, then the name as restored.
    EXPECT_NE(listed.out.find(" " + Num(data.size()) + "  " + name + "\n"), std::string::npos)
        << name << " is not listed with its size:\n"
        << listed.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DiskImages, ::testing::Values(1440, 720),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "KB" + Num(info.param);
                         });

// --disk sets the target to the disk's whole room: a stored file whose
// entry fills it takes one image, one byte more splits it over two.
TEST(DiskCapacity, AnEntryFillingTheDiskTakesOneImage) {
  REQUIRE_MTOOLS();
  const FloppyFormat& format = *FindFloppyFormat("160");
  const long long room = OneFileCapacity(format);
  const long long head = FIXED_OVERHEAD + 6;  // "F.BIN!"
  for (long long extra : {0LL, 1LL}) {
    SCOPED_TRACE(extra);
    e2e::TempDir dir;
    e2e::WriteFile(dir / "F.BIN", e2e::MakeData(e2e::DataKind::Random,
                                                static_cast<std::size_t>(room - head + extra), 3));
    e2e::WriteFile(dir / "LIST.TXT", "F.BIN!\r\n");
    e2e::RunResult packed = e2e::Run({kKelvor, "c", "LIST.TXT", "FIT", "--disk", "160", "--image"},
                                     e2e::InDir(dir.path()));
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    EXPECT_TRUE(e2e::Exists(dir / "FIT.0.img"));
    EXPECT_EQ(e2e::Exists(dir / "FIT.1.img"), extra == 1);
    e2e::RunResult inside = RunInstalled("mcopy", {"-i", dir / "FIT.0.img", "::FIT.0", "-"});
    EXPECT_EQ(static_cast<long long>(inside.out.size()), room);
  }
}

// Each refusal comes before anything is written, names what is at fault,
// and leaves the directory as it was.
TEST(DiskRefusals, NothingIsWritten) {
  struct Case {
    std::vector<std::string> args;  // after "c LIST.TXT"
    int status;
    std::string named;  // in the detail line
  };
  const Case cases[] = {
      {{"SET", "--disk", "1440", "/m5000"}, 1, "--disk"},
      {{"SET", "--disk", "1441"}, 1, "--disk 1441"},
      {{"TOOLONGNAME", "--disk", "1440", "--image"}, 1, "TOOLONGNAME"},
      {{"CON", "--disk", "1440", "--image"}, 1, "CON"},
      {{"SET", "--image"}, 1, "--image"},
      // BIG.BIN, stored, is larger than two disks: found from its size.
      {{"SET", "--disk", "160", "--image"}, 2, "BIG.BIN: "},
  };
  for (const Case& c : cases) {
    e2e::TempDir dir;
    e2e::WriteFile(dir / "BIG.BIN", e2e::MakeData(e2e::DataKind::Random, 400000, 9));
    e2e::WriteFile(dir / "LIST.TXT", "BIG.BIN!\r\n");
    std::vector<std::string> argv = {kKelvor, "c", "LIST.TXT"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[1] + " " + c.args[0]);
    const std::vector<std::string> before = e2e::ListDir(dir.path());
    e2e::RunResult run = e2e::Run(argv, e2e::InDir(dir.path()));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("kelvor: " + c.named), std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(e2e::ListDir(dir.path()), before);
  }
}

// An image in the middle of a set that holds no volume stops x there with a
// line naming that image; no file is left short under its real name.
TEST(DiskImageReading, AnImageWithoutItsVolumeIsNamed) {
  REQUIRE_MTOOLS();
  e2e::TempDir dir;
  const std::string big = e2e::MakeData(e2e::DataKind::Random, 500000, 4);
  e2e::WriteFile(dir / "BIG.BIN", big);
  e2e::WriteFile(dir / "A.TXT", "first");
  e2e::WriteFile(dir / "LIST.TXT", "A.TXT\r\nBIG.BIN!\r\n");
  ASSERT_EQ(e2e::Run({kKelvor, "c", "LIST.TXT", "SET", "--disk", "360", "--image"},
                     e2e::InDir(dir.path()))
                .status,
            0);
  ASSERT_TRUE(e2e::Exists(dir / "SET.1.img"));
  std::filesystem::remove(dir / "SET.1.img");
  // A blank disk of the same format in its place.
  std::filesystem::copy_file(dir / "SET.0.img", dir / "SET.1.img");
  ASSERT_EQ(RunInstalled("mdel", {"-i", dir / "SET.1.img", "::SET.0"}).status, 0);

  e2e::RunResult run =
      e2e::Run({kKelvor, "x", "SET.0.img", "-C", "out", "/e"}, e2e::InDir(dir.path()));
  EXPECT_EQ(run.status, 2) << run.out << run.err;
  EXPECT_NE(run.err.find("kelvor: SET.1.img: no volume file (NAME.N) in the image's root "
                         "directory\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(e2e::ReadFile(dir / "out/A.TXT"), "first");
  EXPECT_FALSE(e2e::Exists(dir / "out/BIG.BIN"));
}

// d on an image without mtools on PATH fails with status 2, names the tool
// on standard error (FloppyTest checks the line's words in both languages)
// and writes nothing.
TEST(DiskImageReading, WithoutMtoolsDFailsAndWritesNothing) {
  REQUIRE_MTOOLS();
  e2e::TempDir dir;
  e2e::WriteFile(dir / "A.TXT", "hello");
  e2e::WriteFile(dir / "LIST.TXT", "A.TXT\r\n");
  ASSERT_EQ(e2e::Kelvor(dir.path(), {"c", "LIST.TXT", "ONE", "--disk", "360", "--image"}).status,
            0);
  std::filesystem::create_directory(dir / "back");
  e2e::RunResult run =
      e2e::Kelvor(dir / "back", {"d", "../ONE.0.img", "/e"}, {"PATH=" + (dir / "back")});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("kelvor: mdir: "), std::string::npos) << run.out << run.err;
  EXPECT_TRUE(e2e::ListDir(dir / "back").empty());
}

}  // namespace
