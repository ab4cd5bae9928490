// Packing end to end: the built kelvor and tosk in a fresh directory, each
// volume read back entry by entry and compared with what the placement
// rule predicts, compressed data compared with what tosk makes of the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "e2e.h"
#include "test_volumes.h"

namespace {

using e2e::DataKind;
using e2e::MakeData;
using testvol::CONTINUATION;
using testvol::CONTINUES;
using testvol::PackedFile;
using testvol::VolumeEntry;

const std::string kCommandFailed = "\nErreur dans TOSK.EXE";
// The first test counts this text in the output and expects one fewer than the number of volumes,
// since it marks the step from one volume to the next.
const std::string kNextVolume = "\n\n\nFichier suivant...\n\n\n";

// Each test starts in a fresh directory: File and Pack fill it and run kelvor there, Volumes and
// Parse read the result back. Tests that loop over cases make a TempDir per case instead, so that
// volumes left by one case cannot be read as the output of the next.
class PackE2E : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }

  // The name may hold directories, as in "m/e/a;b"; they are created first because the write needs
  // an existing parent.
  void File(const std::string& name, const std::string& data) {
    std::filesystem::path p(Path(name));
    std::filesystem::create_directories(p.parent_path());
    e2e::WriteFile(p, data);
  }

  // The script is saved as LIST.TXT but passed as "list", so each call also relies on kelvor
  // finding the script from the bare name. No base name for the volumes is given, which is why the
  // tests look for VOLARC. The capacity is text because it is pasted straight behind /m.
  e2e::RunResult Pack(const std::string& script, const std::string& capacity) {
    e2e::WriteFile(Path("LIST.TXT"), script);
    return e2e::Run({e2e::kKelvor, "c", "list", "/m" + capacity}, e2e::InDir(dir_.path()));
  }

  // VOLARC.0, VOLARC.1, ... as they are on disk, and no others.
  std::vector<std::string> Volumes() const {
    std::vector<std::string> volumes = testvol::ReadVolumes(dir_.path(), "VOLARC");
    // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value and does not
    // compile in a function that returns one. The same holds in Tosk.
    EXPECT_EQ(testvol::CountVolumes(dir_.path(), "VOLARC"), static_cast<int>(volumes.size()))
        << "a gap in the volume numbers";
    return volumes;
  }

  // Order is kept, so parsed[i] holds the entries of VOLARC.i and can be compared with prediction
  // i.
  static std::vector<std::vector<VolumeEntry>> Parse(const std::vector<std::string>& volumes) {
    std::vector<std::vector<VolumeEntry>> parsed;
    for (const auto& v : volumes) parsed.push_back(testvol::ParseWholeVolume(v));
    return parsed;
  }

  // What tosk writes for these bytes, made in a directory of its own.
  static std::string Tosk(const std::string& data) {
    // A separate directory keeps "in" and "out" away from the files under test and from the
    // directory listings that tests compare.
    e2e::TempDir scratch;
    e2e::WriteFile(scratch / "in", data);
    e2e::RunResult r = e2e::Run({e2e::kTosk, "e", scratch / "in", scratch / "out"});
    EXPECT_EQ(r.status, 0) << r.out;
    return e2e::ReadFile(scratch / "out");
  }

  e2e::TempDir dir_;
};

TEST_F(PackE2E, SpansVolumesWithBothKindsOfSplit) {
  struct Item {
    // on_disk is where the file is created, in_script how the script spells it (either slash,
    // other case, "!" for stored), and stored_name what the volume must hold. In this table the
    // first two directories are dropped, the script's case and the "!" are kept, and the separator
    // becomes a backslash: Top\Data\Sub\Map.Dat gives Sub\Map.Dat.
    std::string on_disk, in_script, stored_name;
    std::string data;
    bool stored;
  };
  const std::vector<Item> items = {
      {"src/app/data/big.txt", "src/app/data/big.txt", "data\\big.txt",
       MakeData(DataKind::Text, 30000, 1), false},
      {"src/app/setup.bin", "src\\app\\setup.bin!", "setup.bin!",
       MakeData(DataKind::Random, 3000, 2), true},
      {"top/data/sub/map.dat", "Top\\Data\\Sub\\Map.Dat", "Sub\\Map.Dat",
       MakeData(DataKind::Binary, 9000, 3), false},
      {"zeros.bin", "zeros.bin", "zeros.bin", MakeData(DataKind::Zeros, 50000, 4), false},
      {"src/app/raw.bin", "src/app/raw.bin!", "raw.bin!", MakeData(DataKind::Runs, 2600, 5), true},
      {"src/app/empty", "src/app/empty", "empty", "", false},
      {"random.bin", "random.bin", "random.bin", MakeData(DataKind::Random, 7000, 6), false},
  };
  const int capacity = 8000;
  std::string script;
  std::vector<PackedFile> packed;
  for (const auto& item : items) {
    File(item.on_disk, item.data);
    // Line ends of both kinds, and the last item far beyond 32,000 bytes.
    script += item.in_script + (item.stored ? "\n" : "\r\n");
    // The prediction needs the bytes as they lie in a volume: the file itself for a stored item,
    // the output of tosk for the others, whose compressed size decides the placement.
    packed.push_back({item.stored_name, item.stored ? item.data : Tosk(item.data)});
  }
  // Blanks merely separate items, so 40000 of them push the name random.bin far into the script
  // without changing what is packed.
  script.insert(script.rfind("random.bin"), std::string(40000, ' '));

  e2e::RunResult r = Pack(script, std::to_string(capacity));
  ASSERT_EQ(r.status, 0) << r.out;

  const auto predicted = testvol::PredictVolumes(capacity, packed);
  const std::vector<std::string> volumes = Volumes();
  EXPECT_EQ(Parse(volumes), predicted);
  // Fatal, because the loop below indexes predicted by volume number.
  ASSERT_EQ(volumes.size(), predicted.size());
  bool split_stored = false, split_compressed = false;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    // Comparing raw bytes as well as parsed entries catches a difference in layout that parsing
    // alone might not show.
    EXPECT_EQ(volumes[i], testvol::VolumeBytes(predicted[i])) << "VOLARC." << i;
    // A volume whose last entry continues must be filled to exactly the capacity. Other volumes
    // may end short, or run over it when a single entry is larger than a volume.
    if (!predicted[i].empty() && predicted[i].back().flags == CONTINUES) {
      EXPECT_EQ(volumes[i].size(), static_cast<std::size_t>(capacity)) << "VOLARC." << i;
      (predicted[i].back().name.back() == '!' ? split_stored : split_compressed) = true;
    }
  }
  // Guards the test data: if sizes or capacity change so that one kind of split no longer happens,
  // the test fails instead of quietly covering less.
  EXPECT_TRUE(split_stored && split_compressed) << "the set must split both kinds";
  EXPECT_EQ(e2e::CountOf(r.out, kNextVolume), static_cast<int>(volumes.size()) - 1);
  EXPECT_FALSE(e2e::Exists(Path("_")));

  // The set unpacks, volume after volume, into the same files.
  e2e::TempDir restore;
  // Each volume is copied in just before its own run, so a run that ends in the middle of a file
  // has to succeed without the next volume being there.
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    std::string name = "VOLARC." + std::to_string(i);
    e2e::WriteFile(restore / name, volumes[i]);
    e2e::RunResult u = e2e::Run({e2e::kKelvor, "d", name}, e2e::InDir(restore.path()));
    EXPECT_EQ(u.status, 0) << name << u.out;
  }
  // Restored paths are upper case, the backslash becomes a directory and the "!" is gone:
  // data\big.txt comes back as DATA/BIG.TXT.
  EXPECT_EQ(e2e::ReadFile(restore / "DATA/BIG.TXT"), items[0].data);
  EXPECT_EQ(e2e::ReadFile(restore / "SETUP.BIN"), items[1].data);
  EXPECT_EQ(e2e::ReadFile(restore / "SUB/MAP.DAT"), items[2].data);
  EXPECT_EQ(e2e::ReadFile(restore / "ZEROS.BIN"), items[3].data);
  EXPECT_EQ(e2e::ReadFile(restore / "RAW.BIN"), items[4].data);
  EXPECT_EQ(e2e::ReadFile(restore / "EMPTY"), items[5].data);
  EXPECT_EQ(e2e::ReadFile(restore / "RANDOM.BIN"), items[6].data);
}

// Stored files only, so every size below is known to the byte.
struct Placement {
  const char* what;
  const char* capacity;
  std::vector<std::pair<std::string, std::size_t>> files;  // item with "!", size
  // Per volume, its entries: flags, name, data bytes.
  std::vector<std::vector<std::tuple<std::uint16_t, std::string, std::size_t>>> volumes;
  std::vector<std::size_t> sizes;  // of the volume files
};

// The cases follow from the 9 bytes of overhead. With A! at 50 of 100, B! of 42 bytes needs 51, so
// 50 - 9 = 41 bytes go in and 1 byte opens the next volume, 10 bytes long. With A! at 91, the 9
// bytes left hold no data, so B! moves. A file that starts a volume is not split there, however
// large: 500 bytes make a volume of 509, and a remainder of 459 makes one of 468.
TEST_F(PackE2E, PlacementEdgeCases) {
  // Every name here is 2 bytes, so every entry's overhead is 9: A! with 41
  // bytes takes 50 of 100.
  const Placement cases[] = {
      {"exact fit stays whole",
       "100",
       {{"A!", 41}, {"B!", 41}},
       {{{0, "A!", 41}, {0, "B!", 41}}},
       {100}},
      {"one byte too many splits at capacity",
       "100",
       {{"A!", 41}, {"B!", 42}},
       {{{0, "A!", 41}, {CONTINUES, "B!", 41}}, {{CONTINUATION, "B!", 1}}},
       {100, 10}},
      {"a 1-byte file one too many moves",
       "100",
       {{"A!", 82}, {"B!", 1}},
       {{{0, "A!", 82}}, {{0, "B!", 1}}},
       {91, 10}},
      {"room of the overhead moves an oversized file whole",
       "100",
       {{"A!", 85}, {"B!", 500}, {"C!", 1}},
       {{{0, "A!", 85}}, {{0, "B!", 500}}, {{0, "C!", 1}}},
       {94, 509, 10}},
      {"remainder larger than a volume stays whole",
       "100",
       {{"A!", 41}, {"B!", 500}, {"C!", 1}},
       {{{0, "A!", 41}, {CONTINUES, "B!", 41}}, {{CONTINUATION, "B!", 459}}, {{0, "C!", 1}}},
       {100, 468, 10}},
      {"/m0 gives an empty volume 0 and a volume per file",
       "0",
       {{"A!", 5}, {"B!", 5}},
       {{}, {{0, "A!", 5}}, {{0, "B!", 5}}},
       {0, 14, 14}},
      {"empty script", "100", {}, {{}}, {0}},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    std::string script;
    std::map<std::string, std::string> data;
    // A different seed per file makes the contents differ, so bytes taken from the wrong file
    // would generally show.
    std::uint32_t seed = 1;
    for (const auto& [item, size] : c.files) {
      // The "!" belongs to the script item and the stored name, not to the file on disk.
      std::string name = item.substr(0, item.size() - 1);
      data[item] = MakeData(DataKind::Random, size, seed++);
      e2e::WriteFile(dir / name, data[item]);
      script += item + "\n";
    }
    // The case without files still gets a script of blanks, a tab and line ends, which must count
    // as no items and give one empty volume.
    e2e::WriteFile(dir / "LIST.TXT", c.files.empty() ? " \r\n\t\n" : script);
    e2e::RunResult r = e2e::Run({e2e::kKelvor, "c", "list", std::string("/m") + c.capacity},
                                e2e::InDir(dir.path()));
    EXPECT_EQ(r.status, 0) << c.what << r.out;

    std::vector<std::string> expected;
    // Bytes of each file already placed, so that a continuation picks up where the last part
    // stopped: B! of 42 bytes gives substr(0, 41), then substr(41, 1).
    std::map<std::string, std::size_t> taken;
    for (const auto& volume : c.volumes) {
      std::vector<VolumeEntry> entries;
      for (const auto& [flags, name, size] : volume) {
        entries.push_back({flags, name, data[name].substr(taken[name], size)});
        taken[name] += size;
      }
      expected.push_back(testvol::VolumeBytes(entries));
    }
    std::vector<std::string> volumes;
    std::vector<std::size_t> sizes;
    // Reads on to the first missing number rather than to the expected count, so a surplus volume
    // makes the comparison fail.
    for (std::size_t i = 0; e2e::Exists(dir / ("VOLARC." + std::to_string(i))); ++i) {
      volumes.push_back(e2e::ReadFile(dir / ("VOLARC." + std::to_string(i))));
      sizes.push_back(volumes.back().size());
    }
    EXPECT_EQ(volumes, expected) << c.what;
    // The sizes in the table are written by hand, a check that does not depend on how VolumeBytes
    // builds a volume.
    EXPECT_EQ(sizes, c.sizes) << c.what;
    EXPECT_FALSE(e2e::Exists(dir / "_")) << c.what;
  }
}

TEST_F(PackE2E, ShellMetacharactersReachToskAsOneArgument) {
  // Blanks separate script items, so the touch command uses ${IFS} to stay one item and still be a
  // working command if a shell ever saw it.
  const std::vector<std::string> names = {
      "a;b", "c&d", "$(touch${IFS}PWNED)", "q'u\"o", "-lead", "x|y>z", "*", "`id`"};
  std::string script;
  std::vector<std::string> expected_data;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string data = MakeData(DataKind::Text, 500 + 100 * i, static_cast<std::uint32_t>(i + 1));
    File("m/e/" + names[i], data);
    script += "m/e/" + names[i] + "\n";
    expected_data.push_back(Tosk(data));
  }
  // A leading "-" as the whole path.
  File("-top", "minus");
  script += "-top\n";
  expected_data.push_back(Tosk("minus"));

  e2e::RunResult r = Pack(script, "1400000");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto volumes = Parse(Volumes());
  ASSERT_EQ(volumes.size(), 1u);
  // Fatal, since the loop indexes entries by name; the extra one is "-top".
  ASSERT_EQ(volumes[0].size(), names.size() + 1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(volumes[0][i].name, names[i]);
    EXPECT_EQ(volumes[0][i].data, expected_data[i]) << names[i];
  }
  EXPECT_EQ(volumes[0].back().name, "-top");
  EXPECT_EQ(volumes[0].back().data, expected_data.back());
  // A shell would leave traces: PWNED from the command substitution, z from the redirection in
  // x|y>z.
  EXPECT_FALSE(e2e::Exists(Path("PWNED")));
  EXPECT_FALSE(e2e::Exists(Path("z")));
  EXPECT_FALSE(e2e::Exists(Path("m/e/z")));
}

TEST_F(PackE2E, MissingFileRefusesTheScriptBeforeAnyVolume) {
  for (const char* missing : {"nosuch.dat", "nosuch.dat!"}) {
    e2e::TempDir dir;
    // With /m80 these 60 bytes nearly fill volume 0, so a run that looked for each file only on
    // reaching it would already have written data when it came to the missing third item.
    e2e::WriteFile(dir / "first.bin", MakeData(DataKind::Random, 60, 1));
    e2e::WriteFile(dir / "second.bin", "second");
    e2e::WriteFile(dir / "after.bin", "after");
    e2e::WriteFile(dir / "LIST.TXT",
                   std::string("first.bin!\nsecond.bin!\n") + missing + "\nafter.bin!\n");
    e2e::RunResult r = e2e::Run({e2e::kKelvor, "c", "list", "/m80"}, e2e::InDir(dir.path()));
    EXPECT_EQ(r.status, 2) << missing;
    // \x82 is é in the DOS code pages. The literal is broken before "crit" because a hex escape
    // takes in each hex digit that follows, and c is one.
    EXPECT_TRUE(e2e::EndsWith(r.out,
                              "\nErreur : script list.TXT refus\x82, aucun volume \x82"
                              "crit\n"))
        << r.out;
    EXPECT_EQ(r.err, std::string("kelvor: ") + missing + ": No such file or directory\n");
    // The exact listing rules out a leftover work file as well as a volume.
    EXPECT_EQ(e2e::ListDir(dir.path()),
              (std::vector<std::string>{"LIST.TXT", "after.bin", "first.bin", "second.bin"}))
        << missing;
  }
}

TEST_F(PackE2E, NameTooLongIsRefusedBeforeAnyVolume) {
  const std::string long_name(82, 'N');
  File("ok.txt", "fine");
  File("a/b/" + long_name, "long");
  const std::string item = "a\\b\\" + long_name;
  e2e::RunResult r = Pack("ok.txt " + item, "1400000");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "kelvor: " + item + ": nom enregistr\x82 " + long_name +
                       " trop long (81 octets au plus)\n");
  // The valid ok.txt comes first in the script, yet nothing of it may be written either.
  EXPECT_TRUE(Volumes().empty());
}

// The work file "_" is removed before each file and at the end of a run
// without -j: a file that was there under that name is lost, and the user
// is told so; the run on threads writes no "_" and leaves it as it is.
TEST_F(PackE2E, AFileNamedLikeTheWorkFileIsReplacedOnlyWithAWord) {
  const std::string warning =
      "kelvor: _: avertissement : un fichier de ce nom \x82tait l\x85, le fichier de travail le "
      "remplace\n";
  struct {
    std::vector<std::string> options;
    bool there;  // a file "_" is there before the run
    bool told;   // the warning line
    bool kept;   // "_" still holds what it held
  } cases[] = {
      {{}, true, true, false}, {{"-j", "2"}, true, false, true}, {{}, false, false, false}};
  for (const auto& c : cases) {
    e2e::TempDir dir;
    e2e::WriteFile(dir / "a.txt", MakeData(DataKind::Text, 3000));
    e2e::WriteFile(dir / "LIST.TXT", "a.txt\n");
    if (c.there) e2e::WriteFile(dir / "_", "mine");
    std::vector<std::string> argv = {e2e::kKelvor, "c", "list"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    e2e::RunResult r = e2e::Run(argv, e2e::InDir(dir.path()));
    SCOPED_TRACE(::testing::Message() << "options " << c.options.size() << ", there " << c.there);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Comparing the two booleans also fails when the warning appears in a case that should not
    // have it.
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.told) << r.err;
    EXPECT_EQ(e2e::Exists(dir / "_"), c.kept);
    if (c.kept) {
      EXPECT_EQ(e2e::ReadFile(dir / "_"), "mine");
    }
  }
}

// A link named like the first volume is moved aside with the rest of an
// earlier set, never written through: the file it leads to keeps its bytes.
TEST_F(PackE2E, VolumeNamedByALinkIsMovedAsideNotWrittenThrough) {
  File("a.bin", MakeData(DataKind::Text, 5000));
  File("notes", "the user's notes\n");
  // The target is relative, so the link still leads to notes after being renamed within the same
  // directory.
  std::filesystem::create_symlink("notes", Path("VOLARC.0"));
  e2e::RunResult r = Pack("a.bin", "1400000");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(e2e::ReadFile(Path("notes")), "the user's notes\n");
  EXPECT_TRUE(std::filesystem::is_symlink(Path("VOLARC.0~")));
  // is_symlink is also false for a path that does not exist; the size check after it shows that a
  // real volume took the name.
  EXPECT_FALSE(std::filesystem::is_symlink(Path("VOLARC.0")));
  EXPECT_GT(e2e::ReadFile(Path("VOLARC.0")).size(), 0u);
}

}  // namespace
