// Floppy formats and images: the format table checked against disks that
// the real mformat lays down, volumes written into images and read back out
// of them with the real mtools, the refusals, and the tool runner beneath.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e.h"
#include "installed_tools.h"
#include "messages.h"
#include "platform/platform.h"
#include "set/floppy_failure.h"
#include "set/floppy_formats.h"
#include "set/floppy_image.h"

// Formats show as "1440 KB" in the names and messages of parameterised tests.
void PrintTo(const FloppyFormat& format, std::ostream* os) {
  *os << format.kilobytes << " KB";
}

namespace {

// The figure of mdir's "1 457 664 bytes free" line, -1 when there is none.
long long FreeBytes(const std::string& listing) {
  // The figure is grouped with blanks, so the digits between the start of the line and " bytes
  // free" are joined and everything else is skipped: "1 457 664" gives 1457664. A line with no
  // digit there gives 0, not -1.
  std::size_t at = listing.find(" bytes free");
  if (at == std::string::npos) return -1;
  std::size_t line = listing.rfind('\n', at);
  // rfind gives npos when the listing's first line holds the figure; the scan then starts at 0.
  line = line == std::string::npos ? 0 : line + 1;
  long long bytes = 0;
  for (std::size_t i = line; i < at; ++i) {
    if (listing[i] >= '0' && listing[i] <= '9') bytes = bytes * 10 + (listing[i] - '0');
  }
  return bytes;
}

// Reads a 16-bit little-endian field as a boot sector stores it: bytes 40 0B give 0x0B40, 2880.
// The casts to unsigned char keep a byte of 0x80 or more from being sign-extended. The caller sees
// to it that at + 1 lies inside the string.
unsigned Le16(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// An empty 1440 KB disk as a format lays it down, made without mtools: a
// boot sector with its parameter block, the rest zeros. fat_sectors 0 gives
// a disk whose geometry reads but whose file system does not.
std::string BootSectorImage(unsigned fat_sectors = 9) {
  // 2880 sectors of 512 bytes, which must stay in step with the sector size at offset 11 and the
  // sector count at offset 19.
  std::string image(1474560, '\0');
  // Low byte first, the order Le16 reads: 2880 is 0x0B40, stored as 40 then 0B.
  auto put16 = [&](std::size_t at, unsigned v) {
    image[at] = static_cast<char>(v & 0xFF);
    image[at + 1] = static_cast<char>(v >> 8);
  };
  // Three bytes of jump and eight of system name make exactly the eleven replaced, so the image
  // keeps its length and the fields below keep their offsets.
  image.replace(0, 11, "\xEB\x3C\x90MSDOS5.0");
  put16(11, 512);                         // bytes a sector
  image[13] = 1;                          // sectors a cluster
  put16(14, 1);                           // reserved sectors
  image[16] = 2;                          // FATs
  // With no FAT the root directory goes to 0 entries as well, while sector size, sectors a track
  // and heads stay valid. The geometry can thus still be worked out from such a disk.
  put16(17, fat_sectors == 0 ? 0 : 224);  // root entries
  put16(19, 2880);                        // sectors
  image[21] = static_cast<char>(0xF0);    // media
  put16(22, fat_sectors);
  put16(24, 18);  // sectors a track
  put16(26, 2);   // heads
  // The signature 55 AA closes the first 512-byte sector; WhatCountsAsAnImage shows that a sector
  // without it is not taken for a boot sector.
  image[510] = 0x55;
  image[511] = static_cast<char>(0xAA);
  return image;
}

// O_TRUNC lets a loop use one path again without finding the bytes of the case before. O_CLOEXEC
// keeps the descriptor out of the programs started meanwhile. The result is -1 on failure, and the
// caller closes the descriptor.
int OpenForWriting(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// The platform table and the message language are globals shared by the whole test program, so
// each test starts from the real platform with English messages, and puts both back for whatever
// runs next. Tests that replace a platform function or switch to French rely on this.
class FloppyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    english = 1;
  }
  void TearDown() override {
    english = 0;
    ResetPlatform();
  }

  // A FAT12 image of a format made by mformat as the writer makes it.
  void Format(const std::string& image, int kilobytes) {
    // -C creates the image file, -f picks the format by its kilobytes, -v sets the label, and "::"
    // stands for the drive that -i ties to the image.
    e2e::RunResult made = RunInstalled(
        "mformat", {"-C", "-i", image, "-f", std::to_string(kilobytes), "-v", "DISK1", "::"});
    // A fatal failure here returns from Format alone; the test that called it carries on with its
    // next line.
    ASSERT_EQ(made.status, 0) << made.err;
  }

  void ExpectFsckClean(const std::string& image) {
    // -n checks without writing, so the image stays as it was made; fsck.fat ends with 0 when it
    // finds no error.
    e2e::RunResult fsck = RunInstalled("fsck.fat", {"-n", image});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  }

  // gtest builds a new fixture object for each test, so no two tests share this directory.
  e2e::TempDir dir_;
};

// --- formats ---------------------------------------------------------------

TEST(FloppyFormats, LookupTakesTheKilobyteNumbersOnly) {
  struct Case {
    const char* text;
    int kilobytes;  // 0: refused
  };
  // The text has to match a size exactly: a unit, a leading zero, a leading blank, a neighbouring
  // number and an empty text are all refused.
  const Case cases[] = {
      {"160", 160},   {"180", 180},   {"320", 320},   {"360", 360}, {"720", 720},
      {"1200", 1200}, {"1440", 1440}, {"2880", 2880}, {"1440K", 0}, {"1.44M", 0},
      {"01440", 0},   {" 1440", 0},   {"1441", 0},    {"", 0},      {"2880000", 0},
  };
  for (const Case& c : cases) {
    const FloppyFormat* format = FindFloppyFormat(c.text);
    if (c.kilobytes == 0) {
      EXPECT_EQ(format, nullptr) << "'" << c.text << "' taken";
    } else {
      ASSERT_NE(format, nullptr) << "'" << c.text << "' refused";
      EXPECT_EQ(format->kilobytes, c.kilobytes);
    }
  }
  EXPECT_EQ(FloppySizeList(), "160, 180, 320, 360, 720, 1200, 1440, 2880");
  // Of 2880 sectors, 1 goes to the boot sector, 2 x 9 to the FATs and 14 to the root directory
  // (224 entries of 32 bytes). The 2847 left, of 512 bytes, make 1457664.
  EXPECT_EQ(OneFileCapacity(*FindFloppyFormat("1440")), 1457664);
}

// Runs once for each entry of FloppyFormats(), so a format added to the table is checked against
// mformat without a change here.
class MformatAgrees : public FloppyTest, public ::testing::WithParamInterface<FloppyFormat> {};

// The geometry and layout of the table are what mformat lays down, and the
// derived room is what mtools reports free and what it lets one file fill.
TEST_P(MformatAgrees, LayoutFreeSpaceAndOneFileFillingIt) {
  REQUIRE_MTOOLS();
  const FloppyFormat& format = GetParam();
  std::string image = dir_ / "disk.img";
  Format(image, format.kilobytes);

  std::string bytes = e2e::ReadFile(image);
  // Fatal, because the checks below index into the boot sector and need the bytes to be there.
  ASSERT_EQ(static_cast<long long>(bytes.size()), DiskBytes(format));
  EXPECT_EQ(Le16(bytes, 11), static_cast<unsigned>(format.bytes_per_sector));
  EXPECT_EQ(static_cast<unsigned char>(bytes[13]), format.sectors_per_cluster);
  EXPECT_EQ(Le16(bytes, 14), static_cast<unsigned>(format.reserved_sectors));
  EXPECT_EQ(static_cast<unsigned char>(bytes[16]), format.fat_count);
  EXPECT_EQ(Le16(bytes, 17), static_cast<unsigned>(format.root_entries));
  // The boot sector holds a count of sectors, so it is multiplied by the sector size before it is
  // compared with the disk's bytes; the cast makes the product a long long.
  EXPECT_EQ(Le16(bytes, 19) * static_cast<long long>(format.bytes_per_sector), DiskBytes(format));
  EXPECT_EQ(static_cast<unsigned char>(bytes[21]), format.media);
  EXPECT_EQ(Le16(bytes, 22), static_cast<unsigned>(FatSectors(format)));
  EXPECT_EQ(Le16(bytes, 24), static_cast<unsigned>(format.sectors_per_track));
  EXPECT_EQ(Le16(bytes, 26), static_cast<unsigned>(format.heads));

  e2e::RunResult listing = RunInstalled("mdir", {"-i", image, "::"});
  ASSERT_EQ(listing.status, 0) << listing.err;
  // The disk is still empty but for its label, which takes a root entry and no cluster, so the
  // free space is the whole room for data.
  EXPECT_EQ(FreeBytes(listing.out), OneFileCapacity(format)) << listing.out;

  std::string exact = dir_ / "exact";
  // A file of exactly the computed room has to go in and come back unchanged; one byte more is
  // tried on a second disk below. Together they pin the figure from both sides.
  e2e::WriteFile(exact, std::string(static_cast<std::size_t>(OneFileCapacity(format)), 'x'));
  e2e::RunResult fits = RunInstalled("mcopy", {"-i", image, exact, "::EXACT.0"});
  EXPECT_EQ(fits.status, 0) << "a file of the whole room refused: " << fits.err;
  // The "-" as target makes mcopy write the file to its standard output, which RunInstalled hands
  // back in out.
  EXPECT_EQ(e2e::ReadFile(exact), RunInstalled("mcopy", {"-i", image, "::EXACT.0", "-"}).out);

  // A new image is needed: the first one is full by now and would refuse a file of any size, which
  // would prove nothing about the extra byte.
  std::string fresh = dir_ / "fresh.img";
  Format(fresh, format.kilobytes);
  e2e::WriteFile(exact, std::string(static_cast<std::size_t>(OneFileCapacity(format)) + 1, 'x'));
  e2e::RunResult too_big = RunInstalled("mcopy", {"-i", fresh, exact, "::EXACT.0"});
  EXPECT_NE(too_big.status, 0) << "one byte over the room was taken";
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, MformatAgrees, ::testing::ValuesIn(FloppyFormats()),
                         [](const ::testing::TestParamInfo<FloppyFormat>& info) {
                           // gtest takes only letters, digits and underscores in these names, so
                           // the "1440 KB" of PrintTo, with its blank, cannot serve; this gives
                           // "KB1440".
                           return "KB" + std::to_string(info.param.kilobytes);
                         });

// --- names -----------------------------------------------------------------

TEST(FloppyNames, BaseNamesThatNameADosFile) {
  struct Case {
    const char* base;
    bool valid;
  };
  // Eight characters are the limit, and a device name is refused in either case of letters but
  // only as the whole base: CON fails where CONFIG passes, COM9 fails where COM10 passes. The last
  // entry is five bytes long, so its length is not what refuses it; its bytes outside ASCII are.
  const Case cases[] = {
      {"DISKS", true},
      {"disks", true},
      {"A", true},
      {"12345678", true},
      {"~$X_(1)!", true},
      {"COM10", true},
      {"CONFIG", true},
      {"", false},
      {"123456789", false},
      {"A.B", false},
      {"A B", false},
      {"A*", false},
      {"A?", false},
      {"A/B", false},
      {"A\\B", false},
      {"A+B", false},
      {"CON", false},
      {"con", false},
      {"Nul", false},
      {"LPT1", false},
      {"COM9", false},
      {"CLOCK$", false},
      {"\xC3\x89T\xC3\x89", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDosVolumeName(c.base), c.valid) << "'" << c.base << "'";
    // The same rule asked in two ways: a FloppyFailure converts to true when there is a failure,
    // so it must be the opposite of IsDosVolumeName, and it has to carry the base as given.
    FloppyFailure check = CheckDosVolumeName(c.base);
    EXPECT_EQ(static_cast<bool>(check), !c.valid) << "'" << c.base << "'";
    if (check) {
      EXPECT_EQ(check.name, c.base);
    }
  }
  // The base is put in capitals. Volumes count from 0 and labels from 1, hence volume 998 gets
  // DISK999.
  EXPECT_EQ(DosVolumeName("disks", 12), "DISKS.12");
  EXPECT_EQ(ImageLabel(0), "DISK1");
  EXPECT_EQ(ImageLabel(998), "DISK999");
}

TEST(FloppyNames, VolumeNumberOfAFileName) {
  struct Case {
    const char* name;
    int number;
  };
  // The name needs a base, a single dot and an extension of digits only. 32767 is the largest
  // number taken; one more gives -1, as does no number at all. Names with *, ? or [ are refused
  // too, characters that mtools reads as patterns.
  const Case cases[] = {
      {"DISKS.0", 0},  {"DISKS.12", 12},  {"disks.999", 999}, {"A.32767", 32767},
      {"A.32768", -1}, {"A.123456", -1},  {"DISKS", -1},      {"DISKS.", -1},
      {".3", -1},      {"DISKS.TXT", -1}, {"A.B.3", -1},      {"DISKS.1A", -1},
      {"D*.1", -1},    {"D?.1", -1},      {"D[1].1", -1},     {"DISKS.-1", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeNumberOfName(c.name), c.number) << c.name;
}

TEST_F(FloppyTest, WhatCountsAsAnImage) {
  REQUIRE_MTOOLS();
  std::string formatted = dir_ / "boot";
  Format(formatted, 720);
  std::string boot = e2e::ReadFile(formatted).substr(0, 512);
  // Changes one byte in a copy of a real boot sector, so a case that is refused is refused for
  // that byte alone.
  auto with = [&](std::size_t at, unsigned char value) {
    std::string changed = boot;
    changed[at] = static_cast<char>(value);
    return changed;
  };
  // What a volume starts with: an entry header, a name, a length.
  std::string volume =
      std::string("\x0B\x00", 2) + "DATA\\X.DAT" + std::string(1, '\0') + std::string(600, 'v');

  struct Case {
    const char* title;
    const char* path;
    std::string first;
    bool image;
  };
  // An .img or .ima ending, in any case of letters, is enough whatever the bytes are, even none.
  // Under another name the first bytes decide. Offset 12 is the high byte of the sector size: 512
  // is stored as 00 02, so clearing it gives a size of 0. At 511 bytes the sector lacks the last
  // byte of its signature.
  const Case cases[] = {
      {"name .img", "DISKS.0.img", volume, true},
      {"name .IMA", "DISKS.0.IMA", "", true},
      {"name .Img", "x.Img", "", true},
      {"a volume", "DISKS.0", volume, false},
      {"an empty volume", "DISKS.1", "", false},
      {"a boot sector under any name", "DISKS.0", boot, true},
      {"no signature", "DISKS.0", with(511, 0x00), false},
      {"no jump", "DISKS.0", with(0, 0x00), false},
      {"sector size 0", "DISKS.0", with(12, 0x00), false},
      {"three FATs", "DISKS.0", with(16, 3), false},
      {"cluster of 3 sectors", "DISKS.0", with(13, 3), false},
      {"media byte 0x12", "DISKS.0", with(21, 0x12), false},
      {"cut short", "DISKS.0", boot.substr(0, 511), false},
      {"name ending img without dot", "DISKSIMG", "", false},
  };
  for (const Case& c : cases) {
    const auto* first = reinterpret_cast<const unsigned char*>(c.first.data());
    EXPECT_EQ(IsFloppyImage(c.path, first, c.first.size()), c.image) << c.title;
  }
}

// --- writing and reading images -------------------------------------------

struct RoundTrip {
  int kilobytes;
  const char* base;
  int number;
  long long volume_bytes;  // -1: the format's whole room
  const char* name_inside;
};

// gtest finds this function by argument-dependent lookup, so it has to stay in the namespace of
// RoundTrip; otherwise a failing case would be shown as raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) {
  *os << c.name_inside << " on " << c.kilobytes << " KB";
}

class ImageRoundTrip : public FloppyTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(ImageRoundTrip, WrittenImageHoldsTheVolumeAndGivesItBack) {
  REQUIRE_MTOOLS();
  const RoundTrip& c = GetParam();
  const FloppyFormat& format = *FindFloppyFormat(std::to_string(c.kilobytes));
  // With -1 the volume fills the disk to its last cluster, as A.999 does with 160256 bytes on the
  // 160 KB format.
  long long size = c.volume_bytes < 0 ? OneFileCapacity(format) : c.volume_bytes;
  std::string volume_path = dir_ / "volume";
  std::string volume = e2e::MakeData(e2e::DataKind::Binary, static_cast<std::size_t>(size), 7);
  e2e::WriteFile(volume_path, volume);
  std::string image = dir_ / "set.img";

  FloppyFailure written =
      WriteVolumeImage(volume_path.c_str(), image.c_str(), format, c.base, c.number);
  ASSERT_FALSE(written) << FloppyDetailLine(written);

  EXPECT_EQ(static_cast<long long>(e2e::ReadFile(image).size()), DiskBytes(format));
  ExpectFsckClean(image);
  // -a lists hidden files too and -b prints one bare path a line, so comparing the whole output
  // proves that the volume is the only file on the disk, under its name in capitals.
  e2e::RunResult bare = RunInstalled("mdir", {"-a", "-b", "-i", image, "::/"});
  EXPECT_EQ(bare.out, std::string("::/") + c.name_inside + "\n");
  e2e::RunResult label = RunInstalled("mdir", {"-i", image, "::"});
  // The blank after the label ends the match: without it, DISK1 would also be found in DISK10.
  EXPECT_NE(label.out.find("Volume in drive : is " + ImageLabel(c.number) + " "), std::string::npos)
      << label.out;

  std::string out_path = dir_ / "out";
  // ExtractVolumeFromImage writes to a descriptor that the caller opens and closes; it is not
  // given a path.
  int out = OpenForWriting(out_path);
  ASSERT_GE(out, 0);
  ImageVolume found;
  FloppyFailure read = ExtractVolumeFromImage(image.c_str(), out, &found);
  close(out);
  ASSERT_FALSE(read) << FloppyDetailLine(read);
  EXPECT_EQ(found.name, c.name_inside);
  EXPECT_EQ(found.number, c.number);
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both volumes, up to 300000 bytes
  // each, when they differ.
  EXPECT_TRUE(e2e::ReadFile(out_path) == volume) << "the volume read back differs";
}

// The cases take in a base in small letters that comes back in capitals, a volume that fills its
// disk, the number 999, and a volume of 0 bytes.
INSTANTIATE_TEST_SUITE_P(Formats, ImageRoundTrip,
                         ::testing::Values(RoundTrip{720, "DISKS", 0, 5000, "DISKS.0"},
                                           RoundTrip{1440, "disks", 12, 300000, "DISKS.12"},
                                           RoundTrip{160, "A", 999, -1, "A.999"},
                                           RoundTrip{2880, "~$X", 3, 0, "~$X.3"}));

TEST_F(FloppyTest, WritingRefusesBeforeMakingAnything) {
  REQUIRE_MTOOLS();
  const FloppyFormat& format = *FindFloppyFormat("160");
  std::string fits = dir_ / "fits";
  e2e::WriteFile(fits, "volume bytes");
  std::string too_big = dir_ / "too_big";
  e2e::WriteFile(too_big, std::string(static_cast<std::size_t>(OneFileCapacity(format)) + 1, 'z'));

  struct Case {
    const char* title;
    std::string volume;
    const char* base;
    int number;
    Reason reason;
    std::string name;
  };
  // The name in the failure tells what is at fault: the base when the DOS name is bad, else the
  // volume's path. Volume 1000 is refused because a DOS extension has three characters, so 999 is
  // the last number that fits.
  const Case cases[] = {
      {"one byte over the room", too_big, "DISKS", 0, Reason::VolumeTooLarge, too_big},
      {"a device name", fits, "CON", 0, Reason::BadDosName, "CON"},
      {"a base of nine", fits, "ABCDEFGHI", 0, Reason::BadDosName, "ABCDEFGHI"},
      {"volume 1000", fits, "DISKS", 1000, Reason::TooManyVolumes, fits},
      {"no volume file", dir_ / "absent", "DISKS", 0, Reason::FileUnreadable, dir_ / "absent"},
  };
  for (const Case& c : cases) {
    std::string image = dir_ / "out.img";
    FloppyFailure failure =
        WriteVolumeImage(c.volume.c_str(), image.c_str(), format, c.base, c.number);
    EXPECT_EQ(failure.reason, c.reason) << c.title;
    EXPECT_EQ(failure.name, c.name) << c.title;
    EXPECT_FALSE(e2e::Exists(image)) << c.title << ": an image was made";
  }
  // The room in the message is 313 sectors of 512 bytes, 160256; the file holds 160257.
  FloppyFailure large = WriteVolumeImage(too_big.c_str(), (dir_ / "x.img").c_str(), format, "D", 0);
  EXPECT_EQ(FloppyDetailLine(large),
            "kelvor: " + too_big + ": too large for a 160 KB disk (160256 bytes)\n");
}

// A run_tool that fails one program the chosen way and runs the others.
const char* failing_tool;
// Globals, because platform.run_tool is a plain function pointer and FailOneTool has no other way
// to learn which tool to fail and with what result.
ToolResult failing_result;
ToolResult (*real_run_tool)(const ToolCall& call);

// Tells the tool by argv[0], the bare program name. The three globals above must be set before it
// is put into the platform table.
ToolResult FailOneTool(const ToolCall& call) {
  if (std::strcmp(call.argv[0], failing_tool) == 0) return failing_result;
  return real_run_tool(call);
}

TEST_F(FloppyTest, AFailingToolLeavesNoImageAndIsNamed) {
  REQUIRE_MTOOLS();
  std::string volume = dir_ / "DISKS.0";
  e2e::WriteFile(volume, "volume bytes");
  std::string image = dir_ / "DISKS.0.img";

  struct Case {
    const char* tool;
    ToolResult result;
    Reason reason;
    std::string line;
  };
  // The complaint comes first: if the tool said something, its words are shown without their final
  // newline; if it said nothing, its exit status is. When mcopy is the one to fail, mformat has
  // really run, so there is a half-made image to take away.
  const Case cases[] = {
      {"mcopy",
       {ToolOutcome::Exited, 1, "", "Disk full\n"},
       Reason::ToolFailed,
       "kelvor: " + image + ": mcopy failed: Disk full\n"},
      {"mcopy",
       {ToolOutcome::Exited, 4, "", ""},
       Reason::ToolExitStatus,
       "kelvor: " + image + ": mcopy ended with status 4\n"},
      {"mformat",
       {ToolOutcome::Signalled, SIGKILL, "", ""},
       Reason::ToolKilled,
       "kelvor: " + image + ": mformat ended by signal " + std::to_string(SIGKILL) + "\n"},
      {"mformat",
       {ToolOutcome::CannotStart, EACCES, "", ""},
       Reason::ToolCannotStart,
       "kelvor: " + image + ": mformat cannot be started (" + std::strerror(EACCES) + ")\n"},
  };
  for (const Case& c : cases) {
    failing_tool = c.tool;
    failing_result = c.result;
    // Saved before the replacement; the other way round, FailOneTool would end up calling itself
    // without end.
    real_run_tool = platform.run_tool;
    platform.run_tool = FailOneTool;
    FloppyFailure failure =
        WriteVolumeImage(volume.c_str(), image.c_str(), *FindFloppyFormat("720"), "DISKS", 0);
    // Has to come before the next case saves platform.run_tool again, or that case would save
    // FailOneTool as the real runner.
    ResetPlatform();
    EXPECT_EQ(failure.reason, c.reason) << c.tool;
    EXPECT_EQ(FloppyDetailLine(failure), c.line);
    EXPECT_FALSE(e2e::Exists(image)) << c.tool << ": the half-made image was left";
    EXPECT_EQ(e2e::ReadFile(volume), "volume bytes");
  }
}

TEST_F(FloppyTest, MissingMtoolsNamesThePackage) {
  std::string volume = dir_ / "DISKS.0";
  e2e::WriteFile(volume, "volume bytes");
  std::string image = dir_ / "DISKS.0.img";
  const char* path = std::getenv("PATH");
  std::string saved = path ? path : "";
  // The test's own directory holds no programs, so no tool can be found, whether or not mtools is
  // installed; that is why this test does not ask for mtools.
  setenv("PATH", dir_.path().c_str(), 1);
  FloppyFailure written =
      WriteVolumeImage(volume.c_str(), image.c_str(), *FindFloppyFormat("1440"), "DISKS", 0);
  // Reading reads the image's sectors before any tool runs: a disk.
  std::string present = dir_ / "PRESENT.0.img";
  e2e::WriteFile(present, BootSectorImage());
  int out = OpenForWriting(dir_ / "out");
  FloppyFailure read = ExtractVolumeFromImage(present.c_str(), out, nullptr);
  close(out);
  // Put back before the checks, so that PATH is whole again whatever they find.
  setenv("PATH", saved.c_str(), 1);

  EXPECT_EQ(FloppyDetailLine(written),
            "kelvor: mformat: not found: install the Debian package mtools\n");
  EXPECT_FALSE(e2e::Exists(image));
  EXPECT_EQ(FloppyDetailLine(read), "kelvor: mdir: not found: install the Debian package mtools\n");
  // The text is made when FloppyDetailLine is called, not when the failure arises, so the same
  // failure now reads in French.
  english = 0;
  EXPECT_EQ(FloppyDetailLine(read),
            "kelvor: mdir: introuvable : installez le paquet Debian mtools\n");
}

// Images made by hand with mtools, each with a different root directory.
TEST_F(FloppyTest, ReadingTakesTheOneVolumeFileOfTheRoot) {
  REQUIRE_MTOOLS();
  std::string data = dir_ / "data";
  e2e::WriteFile(data, "the volume");

  struct Case {
    const char* title;
    std::vector<std::string> files;
    std::vector<std::string> directories;
    std::vector<std::string> hidden;
    Reason reason;
    std::string found;  // the volume taken, or the names listed when several
  };
  // A file counts only if VolumeNumberOfName would take its name: DISKS has no number and A.B.3
  // has two dots. The directory SUB.1 has a fitting name but is no file, so it neither counts as a
  // volume nor makes a second one beside DISKS.7. A hidden file does count.
  const Case cases[] = {
      {"nothing", {}, {}, {}, Reason::NoVolumeInImage, ""},
      {"no name of a volume",
       {"README.TXT", "DISKS", "A.B.3"},
       {"SUB.1"},
       {},
       Reason::NoVolumeInImage,
       ""},
      {"two volumes",
       {"DISKS.0", "DISKS.1"},
       {},
       {},
       Reason::SeveralVolumesInImage,
       "DISKS.0, DISKS.1"},
      {"one volume among others",
       {"README.TXT", "DISKS.7"},
       {"SUB.1"},
       {},
       Reason::None,
       "DISKS.7"},
      {"a hidden volume", {"DISKS.2"}, {}, {"DISKS.2"}, Reason::None, "DISKS.2"},
  };
  int made = 0;
  for (const Case& c : cases) {
    // A new image for each case, so that files of an earlier case cannot add to the count.
    std::string image = dir_ / ("case" + std::to_string(made++) + ".img");
    Format(image, 360);
    for (const std::string& file : c.files) {
      ASSERT_EQ(RunInstalled("mcopy", {"-i", image, data, "::" + file}).status, 0) << c.title;
    }
    for (const std::string& directory : c.directories) {
      ASSERT_EQ(RunInstalled("mmd", {"-i", image, "::" + directory}).status, 0) << c.title;
    }
    for (const std::string& file : c.hidden) {
      ASSERT_EQ(RunInstalled("mattrib", {"-i", image, "+h", "::" + file}).status, 0) << c.title;
    }

    std::string out_path = dir_ / "out";
    int out = OpenForWriting(out_path);
    ASSERT_GE(out, 0);
    ImageVolume volume;
    FloppyFailure failure = ExtractVolumeFromImage(image.c_str(), out, &volume);
    close(out);
    EXPECT_EQ(failure.reason, c.reason) << c.title;
    // The failure names the image, and arg1 lists the candidates when there are several, joined by
    // a comma and a blank; it is empty when there is none.
    if (failure) {
      EXPECT_EQ(failure.name, image) << c.title;
      EXPECT_EQ(failure.arg1, c.found) << c.title;
      // The choice is made before any copying, so the caller's file is still empty after a
      // refusal.
      EXPECT_EQ(e2e::ReadFile(out_path), "") << c.title << ": bytes written on a refusal";
    } else {
      EXPECT_EQ(volume.name, c.found) << c.title;
      EXPECT_EQ(e2e::ReadFile(out_path), "the volume") << c.title;
    }
  }
}

// The user's mtools settings must not change what kelvor reads or writes.
TEST_F(FloppyTest, UserMtoolsSettingsAreIgnored) {
  REQUIRE_MTOOLS();
  std::string home = dir_ / "home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  // This setting makes mtools show short names in small letters. It is given both in the home
  // directory's file and in the environment, so that ignoring just one of the two would still show
  // as disks.4 instead of DISKS.4.
  e2e::WriteFile(home + "/.mtoolsrc", "MTOOLS_LOWER_CASE=1\n");
  std::string volume = dir_ / "DISKS.4";
  e2e::WriteFile(volume, "volume four");
  std::string image = dir_ / "DISKS.4.img";

  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  setenv("HOME", home.c_str(), 1);
  setenv("MTOOLS_LOWER_CASE", "1", 1);
  FloppyFailure written =
      WriteVolumeImage(volume.c_str(), image.c_str(), *FindFloppyFormat("720"), "DISKS", 4);
  int out = OpenForWriting(dir_ / "out");
  ImageVolume found;
  FloppyFailure read = ExtractVolumeFromImage(image.c_str(), out, &found);
  close(out);
  // Undone before the ASSERTs below: a failed one leaves the test at once, and the changed
  // environment would stay for the tests after it.
  unsetenv("MTOOLS_LOWER_CASE");
  setenv("HOME", saved_home.c_str(), 1);

  ASSERT_FALSE(written) << FloppyDetailLine(written);
  ASSERT_FALSE(read) << FloppyDetailLine(read);
  EXPECT_EQ(found.name, "DISKS.4");
  EXPECT_EQ(e2e::ReadFile(dir_ / "out"), "volume four");
}

TEST_F(FloppyTest, AFileThatIsNoDiskIsReportedWithMdirsWords) {
  REQUIRE_MTOOLS();
  // Its sectors read (a boot sector gives the geometry), its file system
  // does not: no FAT.
  std::string image = dir_ / "nofat.img";
  e2e::WriteFile(image, BootSectorImage(0));
  int out = OpenForWriting(dir_ / "out");
  FloppyFailure failure = ExtractVolumeFromImage(image.c_str(), out, nullptr);
  close(out);
  EXPECT_EQ(failure.reason, Reason::ToolFailed);
  EXPECT_EQ(failure.name, image);
  EXPECT_EQ(failure.arg1, "mdir");
  // mdir's own words, on one line.
  EXPECT_FALSE(failure.arg2.empty());
  EXPECT_EQ(failure.arg2.find('\n'), std::string::npos);
  EXPECT_EQ(FloppyDetailLine(failure),
            "kelvor: " + image + ": mdir failed: " + failure.arg2 + "\n");
}

// Bytes with no image format and no boot sector are refused before any
// tool reads them.
TEST_F(FloppyTest, AFileWithNoImageFormatIsRefusedBeforeTheTools) {
  // The name alone makes this count as an image, so the refusal has to come from the bytes. mtools
  // is not asked for, since no tool should be reached.
  std::string image = dir_ / "junk.img";
  e2e::WriteFile(image, e2e::MakeData(e2e::DataKind::Random, 5000, 3));
  int out = OpenForWriting(dir_ / "out");
  FloppyFailure failure = ExtractVolumeFromImage(image.c_str(), out, nullptr);
  close(out);
  EXPECT_EQ(failure.reason, Reason::ImageNotReadable);
  EXPECT_EQ(FloppyDetailLine(failure),
            "kelvor: " + image +
                ": cannot be read as a floppy image (no image format found: no header libdsk "
                "knows, no boot sector)\n");
  EXPECT_EQ(e2e::ReadFile(dir_ / "out"), "");
}

// A read of the image that fails is said naming the image and the cause,
// and the run's temporaries are gone, wherever in the image it fails.
int image_reads_left = 0;
ReadResult (*image_real_read)(FileHandle, void*, std::size_t) = nullptr;
ReadResult FailingImageRead(FileHandle fd, void* buffer, std::size_t n) {
  // Counts the reads that still succeed: 0 fails the first call, 10 the eleventh. Once the count
  // is used up, each later read fails as well.
  if (image_reads_left-- <= 0) {
    // Gives the cause that the message shows as "Input/output error".
    errno = EIO;
    return -1;
  }
  return image_real_read(fd, buffer, n);
}

TEST_F(FloppyTest, AFailedReadOfTheImageNamesItAndLeavesNoTemporary) {
  std::string tmp = dir_ / "tmp";
  std::filesystem::create_directory(tmp);
  const char* saved = std::getenv("TMPDIR");
  std::string saved_value = saved ? saved : "";
  // Sends temporaries to a directory that starts empty, so that anything left behind shows up in
  // its listing.
  setenv("TMPDIR", tmp.c_str(), 1);
  std::string image = dir_ / "F.img";
  e2e::WriteFile(image, BootSectorImage());
  // 1,474,560 bytes come in reads of 64 KiB: fail the first, a middle one
  // and the last.
  for (int reads : {0, 10, 22}) {
    SCOPED_TRACE(reads);
    int out = OpenForWriting(dir_ / "out");
    // 1,474,560 bytes are 22.5 times 64 KiB, so 23 reads: with 22 allowed, the one that fails is
    // the last, half-full one.
    image_reads_left = reads;
    image_real_read = platform.read;
    platform.read = FailingImageRead;
    FloppyFailure failure = ExtractVolumeFromImage(image.c_str(), out, nullptr);
    // Put back on each pass, or the next one would save FailingImageRead as the real read and it
    // would call itself.
    platform.read = image_real_read;
    close(out);
    EXPECT_EQ(FloppyDetailLine(failure),
              "kelvor: " + image + ": cannot read (Input/output error)\n");
    EXPECT_TRUE(e2e::ListDir(tmp).empty());
  }
  // An unset TMPDIR is not the same as an empty one, so it is removed again rather than set to "".
  if (saved) {
    setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// --- the tool runner -------------------------------------------------------

ToolResult RunSh(const char* script, const char* const* envp = nullptr, int in = -1, int out = -1) {
  const char* argv[] = {"sh", "-c", script, nullptr};
  ToolCall call;
  // The call only points at argv and envp, which must live until run_tool returns; they do, since
  // it gives back the result of the finished tool. A null envp means the environment of the test
  // itself, and -1 for stdout_fd means that the output is collected in the result.
  call.argv = argv;
  call.envp = envp;
  call.stdin_fd = in;
  call.stdout_fd = out;
  return platform.run_tool(call);
}

TEST_F(FloppyTest, ToolRunnerTellsHowAToolEnded) {
  // The last pointer must be null, as it marks the end of the argument list.
  const char* missing[] = {"kelvor-no-such-tool", nullptr};
  ToolCall call;
  call.argv = missing;
  ToolResult not_found = platform.run_tool(call);
  EXPECT_EQ(not_found.outcome, ToolOutcome::NotFound);
  EXPECT_EQ(not_found.code, ENOENT);

  ToolResult exited = RunSh("printf out; printf 'it went wrong' >&2; exit 3");
  EXPECT_EQ(exited.outcome, ToolOutcome::Exited);
  EXPECT_EQ(exited.code, 3);
  EXPECT_FALSE(exited.Succeeded());
  EXPECT_EQ(exited.output, "out");
  EXPECT_EQ(exited.complaint, "it went wrong");

  // $$ is the shell's own process number, so sh itself is ended by the signal and code holds the
  // signal's number instead of an exit status.
  ToolResult killed = RunSh("kill -TERM $$");
  EXPECT_EQ(killed.outcome, ToolOutcome::Signalled);
  EXPECT_EQ(killed.code, SIGTERM);

  EXPECT_TRUE(RunSh("exit 0").Succeeded());
}

TEST_F(FloppyTest, ToolRunnerPassesDescriptorsAndEnvironment) {
  e2e::WriteFile(dir_ / "in", "given on standard input");
  int in = open((dir_ / "in").c_str(), O_RDONLY | O_CLOEXEC);
  int out = OpenForWriting(dir_ / "out");
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  ToolResult copied = RunSh("cat", nullptr, in, out);
  close(in);
  close(out);
  EXPECT_TRUE(copied.Succeeded());
  // Output sent to a descriptor of the caller's is not collected as well.
  EXPECT_EQ(copied.output, "");
  EXPECT_EQ(e2e::ReadFile(dir_ / "out"), "given on standard input");

  // A given environment replaces the test's own and is not added to it: ONLY is seen, while HOME
  // is gone, so ${HOME-none} yields none.
  const char* only[] = {"ONLY=1", nullptr};
  EXPECT_EQ(RunSh("echo \"$ONLY:${HOME-none}\"", only).output, "1:none\n");
  // The counterpart: with no envp, a variable set a moment ago in this process reaches the tool.
  setenv("KELVOR_TOOL_TEST", "ours", 1);
  EXPECT_EQ(RunSh("echo $KELVOR_TOOL_TEST").output, "ours\n");
  unsetenv("KELVOR_TOOL_TEST");
}

// Both streams are read while the tool runs: a tool that fills both pipes
// would otherwise wait forever. The complaint is kept to its limit.
TEST_F(FloppyTest, ToolRunnerReadsBothStreamsWhileTheToolRuns) {
  // 300000 bytes are more than a Linux pipe holds by default (64 KiB). The script fills standard
  // error first, so a runner that read standard output to its end before turning to the other
  // would hang with the tool.
  ToolResult result =
      RunSh("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o");
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.output, std::string(300000, 'o'));
  // What goes past the limit is dropped but must still be read, or the tool would block on a full
  // pipe; the ordinary output is kept whole.
  EXPECT_EQ(result.complaint, std::string(TOOL_COMPLAINT_MAX, 'e'));
}

}  // namespace
