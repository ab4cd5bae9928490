// Floppy images of other formats, end to end: a set written by c --image,
// turned into each format by libdsk's own dsktrans (and raw DMF images made
// by mtools), restored byte for byte by x, t, l and d; the format found by
// content; damaged images refused naming the file, leaving nothing behind.
// Sets inside archives (ZIP, 7z, tar), made here with libarchive, read by
// x, t and l, with members named outside the archive ignored.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e.h"
#include "installed_tools.h"

namespace {

using e2e::kKelvor;

#define REQUIRE_DSKTRANS()                                                                  \
  REQUIRE_MTOOLS();                                                                         \
  if (FindProgram("dsktrans").empty()) {                                                    \
    GTEST_SKIP() << "dsktrans not found: these tests need the Debian package libdsk-utils"; \
  }

// Two files over two 720 KB disks: one random (split across the disks),
// one text.
const std::map<std::string, std::string>& SetFiles() {
  static const std::map<std::string, std::string> files = {
      {"A.BIN", e2e::MakeData(e2e::DataKind::Random, 900000, 7)},
      {"B.TXT", e2e::MakeData(e2e::DataKind::Text, 250000, 8)},
  };
  return files;
}

// The set of raw images, made once by c --image: DISKS.0.img, DISKS.1.img.
class ImageSet {
 public:
  static const ImageSet& Get() {
    static ImageSet set;
    return set;
  }
  std::string Image(int n) const { return dir_ / ("DISKS." + std::to_string(n) + ".img"); }
  std::string Volume(int n) const { return dir_ / ("plain/DISKS." + std::to_string(n)); }
  int count() const { return count_; }
  // What c --image wrote on standard error.
  const std::string& pack_err() const { return pack_err_; }

 private:
  ImageSet() {
    std::string list;
    for (const auto& [name, data] : SetFiles()) {
      e2e::WriteFile(dir_ / name, data);
      list += name + "\r\n";
    }
    e2e::WriteFile(dir_ / "LIST.TXT", list);
    e2e::RunResult packed = e2e::Run(
        {kKelvor, "c", "LIST.TXT", "DISKS", "--disk", "720", "--image"}, e2e::InDir(dir_.path()));
    EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
    pack_err_ = packed.err;
    // The same set as loose volumes, for images made by mtools alone.
    std::filesystem::create_directory(dir_ / "plain");
    e2e::RunResult plain =
        e2e::Run({kKelvor, "c", "LIST.TXT", "plain/DISKS", "/m1400000"}, e2e::InDir(dir_.path()));
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    while (e2e::Exists(Image(count_))) ++count_;
    EXPECT_EQ(count_, 2) << "the set should take two 720 KB disks";
  }
  e2e::TempDir dir_;
  int count_ = 0;
  std::string pack_err_;
};

void ExpectRestored(const std::string& dir) {
  for (const auto& [name, data] : SetFiles()) {
    EXPECT_TRUE(e2e::Exists(dir + "/" + name)) << name << " not restored";
    if (e2e::Exists(dir + "/" + name)) {
      EXPECT_TRUE(e2e::ReadFile(dir + "/" + name) == data) << name << " differs";
    }
  }
}

struct Format {
  const char* otype;   // dsktrans -otype
  const char* suffix;  // the images' names
};

void PrintTo(const Format& format, std::ostream* os) {
  *os << format.otype;
}

class ImageFormats : public ::testing::TestWithParam<Format> {};

// Each image of the set turned into the format; x follows the set in that
// format and restores every file; t checks it whole; l lists both files.
TEST_P(ImageFormats, RestoreEveryFileByteForByte) {
  REQUIRE_DSKTRANS();
  const ImageSet& set = ImageSet::Get();
  const Format& format = GetParam();
  e2e::TempDir dir;
  std::filesystem::create_directory(dir / "in");
  std::filesystem::create_directory(dir / "tmp");
  for (int n = 0; n < set.count(); ++n) {
    std::string out = dir / ("in/DISKS." + std::to_string(n) + format.suffix);
    e2e::RunResult made = RunInstalled("dsktrans", {"-otype", format.otype, set.Image(n), out});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // Not a raw image: the reader must have gone through the format.
    ASSERT_NE(e2e::ReadFile(out), e2e::ReadFile(set.Image(n)));
  }
  const std::vector<std::string> env = {"TMPDIR=" + (dir / "tmp")};
  std::string first = "in/DISKS.0" + std::string(format.suffix);
  e2e::RunResult whole = e2e::Kelvor(dir.path(), {"x", first, "-C", "out", "-q"}, env);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  ExpectRestored(dir / "out");

  e2e::RunResult tested = e2e::Kelvor(dir.path(), {"t", first, "--lang=en"}, env);
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  EXPECT_NE(tested.out.find("Files: 2\n"), std::string::npos) << tested.out;

  e2e::RunResult listed = e2e::Kelvor(dir.path(), {"l", first}, env);
  EXPECT_EQ(listed.status, 0) << listed.err;
  for (const auto& [name, data] : SetFiles()) {
    EXPECT_NE(listed.out.find(" " + std::to_string(data.size()) + "  " + name + "\n"),
              std::string::npos)
        << listed.out;
  }
  // The run's temporaries are gone, and the images are as they were.
  EXPECT_TRUE(e2e::ListDir(dir / "tmp").empty());
  EXPECT_EQ(e2e::ListDir(dir / "in").size(), static_cast<std::size_t>(set.count()));
}

INSTANTIATE_TEST_SUITE_P(Dsktrans, ImageFormats,
                         ::testing::Values(Format{"imd", ".imd"}, Format{"tele", ".td0"},
                                           Format{"copyqm", ".cqm"}, Format{"cfi", ".cfi"},
                                           Format{"edsk", ".dsk"}, Format{"ldbs", ".ldbs"},
                                           Format{"qrst", ".qrst"}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return std::string(info.param.otype);
                         });

// Raw images of the sizes no --disk writes: DMF's 1,680 KB (80 tracks of
// 21 sectors) and 1,720 KB (82 tracks), made by mtools from the loose volume.
TEST(RawImageSizes, DmfImagesRestore) {
  REQUIRE_MTOOLS();
  const ImageSet& set = ImageSet::Get();
  struct Case {
    const char* tracks;
    long long bytes;
  };
  for (const Case& c : {Case{"80", 1720320}, Case{"82", 1763328}}) {
    SCOPED_TRACE(c.tracks);
    e2e::TempDir dir;
    // One volume holds the whole set in this run (/m1400000).
    std::string image = dir / "BIG.0.img";
    e2e::RunResult formatted =
        RunInstalled("mformat", {"-C", "-i", image, "-t", c.tracks, "-h", "2", "-s", "21", "::"});
    ASSERT_EQ(formatted.status, 0) << formatted.err;
    e2e::RunResult copied = RunInstalled("mcopy", {"-i", image, set.Volume(0), "::BIG.0"});
    ASSERT_EQ(copied.status, 0) << copied.err;
    ASSERT_EQ(static_cast<long long>(e2e::ReadFile(image).size()), c.bytes);
    e2e::RunResult whole = e2e::Kelvor(dir.path(), {"x", "BIG.0.img", "-C", "out", "-q"});
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    ExpectRestored(dir / "out");
  }
}

// The format is found by content: an IMD and a TeleDisk image under plain
// volume names make one set, and d takes each where it takes a volume.
TEST(ImageContent, FoundWhateverTheName) {
  REQUIRE_DSKTRANS();
  const ImageSet& set = ImageSet::Get();
  e2e::TempDir dir;
  ASSERT_EQ(RunInstalled("dsktrans", {"-otype", "imd", set.Image(0), dir / "ODD.0"}).status, 0);
  ASSERT_EQ(RunInstalled("dsktrans", {"-otype", "tele", set.Image(1), dir / "ODD.1"}).status, 0);
  e2e::RunResult whole = e2e::Kelvor(dir.path(), {"x", "ODD.0", "-C", "out", "-q"});
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  ExpectRestored(dir / "out");

  std::filesystem::create_directory(dir / "back");
  for (const char* volume : {"../ODD.0", "../ODD.1"}) {
    e2e::RunResult restored = e2e::Kelvor(dir / "back", {"d", volume});
    ASSERT_EQ(restored.status, 0) << volume << restored.out << restored.err;
  }
  ExpectRestored(dir / "back");
}

// A damaged image ends the run with one line naming it and why; nothing
// is restored, and no temporary is left.
TEST(DamagedImages, RefusedNamingTheFile) {
  REQUIRE_DSKTRANS();
  const ImageSet& set = ImageSet::Get();
  e2e::TempDir source;
  ASSERT_EQ(RunInstalled("dsktrans", {"-otype", "imd", set.Image(0), source / "D.imd"}).status, 0);
  ASSERT_EQ(RunInstalled("dsktrans", {"-otype", "tele", set.Image(0), source / "D.td0"}).status, 0);
  const std::string imd = e2e::ReadFile(source / "D.imd");
  const std::string tele = e2e::ReadFile(source / "D.td0");
  std::string bad_header = tele;
  bad_header.replace(2, 6, "\xff\xff\xff\xff\xff\xff");
  std::string bad_mark = tele;
  bad_mark.replace(0, 2, "XX");
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"CUT.0.imd", imd.substr(0, 20000), "cannot be read as a floppy image"},
      {"CUT.0.td0", tele.substr(0, 30), "cannot be read as a floppy image"},
      {"HEAD.0.td0", bad_header, "cannot be read as a floppy image"},
      {"MARK.0.td0", bad_mark, "cannot be read as a floppy image"},
      {"JUNK.0.img", std::string(1474560, 'J'), "cannot be read as a floppy image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* code : {"x", "t", "d"}) {
      SCOPED_TRACE(code);
      e2e::TempDir dir;
      std::filesystem::create_directory(dir / "tmp");
      std::filesystem::create_directory(dir / "out");
      e2e::WriteFile(dir / c.name, c.bytes);
      std::vector<std::string> args = {code, std::string("../") + c.name, "--lang=en"};
      e2e::RunResult run = e2e::Kelvor(dir / "out", args, {"TMPDIR=" + (dir / "tmp")});
      EXPECT_NE(run.status, 0) << run.out << run.err;
      EXPECT_NE(run.err.find("kelvor: ../" + std::string(c.name) + ": " + c.reason),
                std::string::npos)
          << run.err;
      EXPECT_TRUE(e2e::ListDir(dir / "out").empty());
      EXPECT_TRUE(e2e::ListDir(dir / "tmp").empty());
      EXPECT_EQ(e2e::ListDir(dir.path()), (std::vector<std::string>{c.name, "out", "tmp"}));
      EXPECT_TRUE(e2e::ReadFile(dir / c.name) == c.bytes);
    }
  }
}

// c --image ends with the DOSBox line that mounts every image of the set
// as drive A:, after the summary; -q leaves both out, and a
// directory with a blank is quoted.
TEST(DosboxLine, EndsTheImageRun) {
  REQUIRE_MTOOLS();
  const ImageSet& set = ImageSet::Get();
  const std::string& err = set.pack_err();
  EXPECT_TRUE(e2e::EndsWith(err, "\nimgmount a DISKS.0.img DISKS.1.img -t floppy\n")) << err;
  EXPECT_LT(err.find(" volume(s), "), err.rfind("imgmount")) << "the summary comes first";

  struct Case {
    std::vector<std::string> args;  // after "c LIST.TXT"
    std::string last_line;          // "" for none
  };
  const Case cases[] = {
      {{"my disks/SET", "--disk", "160", "--image"},
       "imgmount a \"my disks/SET.0.img\" \"my disks/SET.1.img\" -t floppy\n"},
      {{"SET", "--disk", "160", "--image", "-j", "2", "-q"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    e2e::TempDir dir;
    std::filesystem::create_directory(dir / "my disks");
    e2e::WriteFile(dir / "R.BIN", e2e::MakeData(e2e::DataKind::Random, 200000, 5));
    e2e::WriteFile(dir / "LIST.TXT", "R.BIN!\r\n");
    std::vector<std::string> args = {"c", "LIST.TXT"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::RunResult packed = e2e::Kelvor(dir.path(), args);
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    if (c.last_line.empty()) {
      EXPECT_EQ(packed.err.find("imgmount"), std::string::npos) << packed.err;
    } else {
      EXPECT_TRUE(e2e::EndsWith(packed.err, c.last_line)) << packed.err;
    }
  }
}

// --- sets inside archives ----------------------------------------------------

struct Member {
  std::string name;
  std::string data;
};

// An archive of the members, in a libarchive format ("zip", "7zip", "pax")
// with an optional filter ("gzip").
void WriteArchive(const std::string& path, const char* format, const char* filter,
                  const std::vector<Member>& members) {
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_by_name(a, format), ARCHIVE_OK);
  if (filter) {
    ASSERT_EQ(archive_write_add_filter_by_name(a, filter), ARCHIVE_OK);
  }
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const Member& member : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.data.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << member.name;
    EXPECT_EQ(archive_write_data(a, member.data.data(), member.data.size()),
              static_cast<la_ssize_t>(member.data.size()));
    archive_entry_free(entry);
  }
  EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

struct ArchiveCase {
  const char* name;
  const char* format;
  const char* filter;
  bool images;  // the image set, else the set as one loose volume in a folder
};

class ArchivedSets : public ::testing::TestWithParam<ArchiveCase> {};

void PrintTo(const ArchiveCase& c, std::ostream* os) {
  *os << c.name;
}

// x restores every file of the set inside the archive byte for byte; t
// checks it; l lists it; nothing is left in the temporary directory.
TEST_P(ArchivedSets, ReadWithoutUnpackingFirst) {
  REQUIRE_MTOOLS();
  const ImageSet& set = ImageSet::Get();
  const ArchiveCase& c = GetParam();
  e2e::TempDir dir;
  std::filesystem::create_directory(dir / "tmp");
  std::vector<Member> members;
  if (c.images) {
    for (int n = 0; n < set.count(); ++n) {
      std::string name = "DISKS." + std::to_string(n) + ".img";
      members.push_back({name, e2e::ReadFile(set.Image(n))});
    }
  } else {
    members.push_back({"item/disks/DISKS.0", e2e::ReadFile(set.Volume(0))});
  }
  members.push_back({"README.TXT", "not part of the set"});
  WriteArchive(dir / c.name, c.format, c.filter, members);
  const std::vector<std::string> env = {"TMPDIR=" + (dir / "tmp")};

  e2e::RunResult whole = e2e::Kelvor(dir.path(), {"x", c.name, "-C", "out", "-q"}, env);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  ExpectRestored(dir / "out");
  EXPECT_EQ(e2e::ListDir(dir / "out").size(), SetFiles().size());

  e2e::RunResult tested = e2e::Kelvor(dir.path(), {"t", c.name, "--lang=en"}, env);
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  EXPECT_NE(tested.out.find("Files: 2\n"), std::string::npos) << tested.out;

  e2e::RunResult listed = e2e::Kelvor(dir.path(), {"l", c.name}, env);
  EXPECT_EQ(listed.status, 0) << listed.err;
  for (const auto& [name, data] : SetFiles()) {
    EXPECT_NE(listed.out.find(" " + std::to_string(data.size()) + "  " + name + "\n"),
              std::string::npos)
        << listed.out;
  }
  EXPECT_TRUE(e2e::ListDir(dir / "tmp").empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchivedSets,
                         ::testing::Values(ArchiveCase{"SET.zip", "zip", nullptr, true},
                                           ArchiveCase{"SET.imz", "zip", nullptr, true},
                                           ArchiveCase{"SET.7z", "7zip", nullptr, true},
                                           ArchiveCase{"SET.tar.gz", "pax", "gzip", false},
                                           ArchiveCase{"ITEM.zip", "zip", nullptr, false}),
                         [](const ::testing::TestParamInfo<ArchiveCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == '.') ch = '_';
                           }
                           return name;
                         });

// A set of zipped images, one ZIP a disk (DISKS.0.imz holding an IMD image
// of the first disk, ...): x follows DISKS.1.imz and restores every file;
// scan reports the set whole.
TEST(ZippedImages, FollowTheSetDiskByDisk) {
  REQUIRE_DSKTRANS();
  const ImageSet& set = ImageSet::Get();
  e2e::TempDir dir;
  std::filesystem::create_directory(dir / "tmp");
  std::filesystem::create_directory(dir / "in");
  for (int n = 0; n < set.count(); ++n) {
    std::string imd = dir / ("DISKS." + std::to_string(n) + ".imd");
    ASSERT_EQ(RunInstalled("dsktrans", {"-otype", "imd", set.Image(n), imd}).status, 0);
    WriteArchive(dir / ("in/DISKS." + std::to_string(n) + ".imz"), "zip", nullptr,
                 {{"DISKS." + std::to_string(n) + ".imd", e2e::ReadFile(imd)}});
  }
  const std::vector<std::string> env = {"TMPDIR=" + (dir / "tmp")};
  e2e::RunResult whole = e2e::Kelvor(dir.path(), {"x", "in/DISKS.0.imz", "-C", "out", "-q"}, env);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  ExpectRestored(dir / "out");
  e2e::RunResult scan = e2e::Kelvor(dir.path(), {"scan", "in", "--lang=en"}, env);
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.out,
            "in/DISKS: whole, 2 volume(s), 2 file(s), no manifest\n"
            "  in/DISKS.0.imz\n"
            "  in/DISKS.1.imz\n");
  EXPECT_TRUE(e2e::ListDir(dir / "tmp").empty());
}

// A member named outside the archive is never written: a warning names it,
// and the set beside it is read. An archive whose set lacks a volume, or
// that holds no set, ends with a line naming the archive and nothing is
// restored. No temporary is left either way.
TEST(ArchivedSetRefusals, NothingWrittenOutsideTheTarget) {
  REQUIRE_MTOOLS();
  const ImageSet& set = ImageSet::Get();
  const std::string volume = e2e::ReadFile(set.Volume(0));
  struct Case {
    const char* label;
    std::vector<Member> members;
    int status;
    std::vector<std::string> err_lines;  // each in standard error
  };
  const Case cases[] = {
      {"outside names",
       {{"../EVIL.0", volume},
        {"/tmp/EVIL.0", volume},
        {"a/../../EVIL.0", volume},
        {"DISKS.0", volume}},
       0,
       {"kelvor: A.zip: ../EVIL.0 : warning: name outside the archive, ignored\n",
        "kelvor: A.zip: /tmp/EVIL.0 : warning: name outside the archive, ignored\n",
        "kelvor: A.zip: a/../../EVIL.0 : warning: name outside the archive, ignored\n"}},
      {"missing member",
       {{"DISKS.0.img", e2e::ReadFile(set.Image(0))}},
       2,
       {"kelvor: A.zip/DISKS.1.img: "}},
      {"only outside names",
       {{"../EVIL.0", volume}},
       2,
       {"kelvor: A.zip: no set in the archive (no volume 0)\n"}},
      {"two sets",
       {{"DISKS.0", volume}, {"OTHER.0", volume}},
       2,
       {"kelvor: A.zip: several sets in the archive: A.zip/DISKS.0, A.zip/OTHER.0\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    e2e::TempDir dir;
    std::filesystem::create_directories(dir / "deep/run");
    std::filesystem::create_directory(dir / "tmp");
    WriteArchive(dir / "deep/run/A.zip", "zip", nullptr, c.members);
    e2e::RunResult run = e2e::Kelvor(dir / "deep/run", {"x", "A.zip", "-C", "out", "--lang=en"},
                                     {"TMPDIR=" + (dir / "tmp")});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& line : c.err_lines) {
      EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    }
    if (c.status == 0) {
      ExpectRestored(dir / "deep/run/out");
    } else {
      EXPECT_TRUE(!e2e::Exists(dir / "deep/run/out") || e2e::ListDir(dir / "deep/run/out").empty());
    }
    // Nothing beside the archive, nothing above it, no temporary.
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::recursive_directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find("EVIL"), std::string::npos) << entry.path();
    }
    EXPECT_TRUE(e2e::ListDir(dir / "tmp").empty());
    EXPECT_FALSE(e2e::Exists("/tmp/EVIL.0"));
  }
}

// --- kelvor scan ---------------------------------------------------------------

// A directory mixing two whole sets of loose volumes (one with a manifest),
// a set lacking its last disk, a set of images and a ZIP holding a set:
// each is reported with its volumes, what is missing and whether a manifest
// is there, in text and in JSON; nothing is written.
TEST(Scan, ReportsEverySetOfADirectory) {
  REQUIRE_MTOOLS();
  const ImageSet& set = ImageSet::Get();
  e2e::TempDir dir;
  std::filesystem::create_directories(dir / "S/two");
  std::filesystem::create_directories(dir / "S/img");
  std::filesystem::create_directories(dir / "S/inc");
  std::filesystem::create_directory(dir / "tmp");
  std::string list;
  for (const auto& [name, data] : SetFiles()) {
    e2e::WriteFile(dir / name, data);
    list += name + "\r\n";
  }
  e2e::WriteFile(dir / "LIST.TXT", list);
  ASSERT_EQ(e2e::Kelvor(dir.path(), {"c", "LIST.TXT", "S/two/ONE", "/m1400000"}).status, 0);
  ASSERT_EQ(
      e2e::Kelvor(dir.path(), {"c", "LIST.TXT", "S/two/TWO", "/m700000", "--manifest"}).status, 0);
  std::filesystem::copy_file(set.Image(0), dir / "S/img/DISKS.0.img");
  std::filesystem::copy_file(set.Image(1), dir / "S/img/DISKS.1.img");
  // The first disk alone: its last file goes on in the disk that is not there.
  std::filesystem::copy_file(set.Image(0), dir / "S/inc/DISKS.0.img");
  WriteArchive(dir / "S/ITEM.zip", "zip", nullptr,
               {{"item/DISKS.0", e2e::ReadFile(set.Volume(0))}, {"item/NOTES.TXT", "notes"}});
  const std::vector<std::string> before = e2e::ListDir(dir / "S");
  const std::vector<std::string> env = {"TMPDIR=" + (dir / "tmp")};

  e2e::RunResult text = e2e::Kelvor(dir.path(), {"scan", "S", "--lang=en"}, env);
  EXPECT_EQ(text.status, 2) << "a set is incomplete\n" << text.err;
  EXPECT_EQ(text.out,
            "S/ITEM.zip/item/DISKS: whole, 1 volume(s), 2 file(s), no manifest\n"
            "  S/ITEM.zip/item/DISKS.0\n"
            "S/img/DISKS: whole, 2 volume(s), 2 file(s), no manifest\n"
            "  S/img/DISKS.0.img\n"
            "  S/img/DISKS.1.img\n"
            "S/inc/DISKS: incomplete, 1 volume(s), 0 file(s), no manifest\n"
            "  S/inc/DISKS.0.img\n"
            "  S/inc/DISKS.1.img: missing\n"
            "  S/inc/DISKS.1.img: volume missing (volumes found: S/inc/DISKS.0.img)\n"
            "S/two/ONE: whole, 1 volume(s), 2 file(s), no manifest\n"
            "  S/two/ONE.0\n"
            "S/two/TWO: whole, 2 volume(s), 2 file(s), manifest\n"
            "  S/two/TWO.0\n"
            "  S/two/TWO.1\n");
  EXPECT_EQ(text.err, "");

  e2e::RunResult json = e2e::Kelvor(dir.path(), {"scan", "--json", "S", "--lang=en"}, env);
  EXPECT_EQ(json.status, 2);
  EXPECT_EQ(json.out,
            "[\n"
            "{\"set\": \"S/ITEM.zip/item/DISKS\", \"state\": \"whole\", \"images\": false, "
            "\"volumes\": [\"S/ITEM.zip/item/DISKS.0\"], \"missing\": [], \"files\": 2, "
            "\"manifest\": false, \"problems\": []},\n"
            "{\"set\": \"S/img/DISKS\", \"state\": \"whole\", \"images\": true, "
            "\"volumes\": [\"S/img/DISKS.0.img\", \"S/img/DISKS.1.img\"], \"missing\": [], "
            "\"files\": 2, \"manifest\": false, \"problems\": []},\n"
            "{\"set\": \"S/inc/DISKS\", \"state\": \"incomplete\", \"images\": true, "
            "\"volumes\": [\"S/inc/DISKS.0.img\"], \"missing\": [\"S/inc/DISKS.1.img\"], "
            "\"files\": 0, \"manifest\": false, \"problems\": [\"S/inc/DISKS.1.img: volume "
            "missing (volumes found: S/inc/DISKS.0.img)\"]},\n"
            "{\"set\": \"S/two/ONE\", \"state\": \"whole\", \"images\": false, "
            "\"volumes\": [\"S/two/ONE.0\"], \"missing\": [], \"files\": 2, "
            "\"manifest\": false, \"problems\": []},\n"
            "{\"set\": \"S/two/TWO\", \"state\": \"whole\", \"images\": false, "
            "\"volumes\": [\"S/two/TWO.0\", \"S/two/TWO.1\"], \"missing\": [], \"files\": 2, "
            "\"manifest\": true, \"problems\": []}\n"
            "]\n");

  // One set named by a volume of it: that set alone.
  e2e::RunResult one = e2e::Kelvor(dir.path(), {"scan", "S/two/TWO.1", "--lang=en"}, env);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out,
            "S/two/TWO: whole, 2 volume(s), 2 file(s), manifest\n"
            "  S/two/TWO.0\n"
            "  S/two/TWO.1\n");

  EXPECT_EQ(e2e::ListDir(dir / "S"), before);
  EXPECT_TRUE(e2e::ListDir(dir / "tmp").empty());
}

}  // namespace
