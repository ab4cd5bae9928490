// Which volumes make a set: volume names split at their number, a set
// followed from its first volume or base name through its directory, and
// volumes named one by one, with every refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "e2e.h"
#include "platform/platform.h"
#include "set/volume_set.h"

namespace {

TEST(VolumeNames, SplitAtTheNumber) {
  struct Case {
    const char* file_name;
    bool images;  // ".img" and ".ima" kept after the number
    VolumeNameForm form;
    const char* base;
    std::uint32_t number;
    const char* suffix;
    const char* volume_12;  // the name of volume 12 of the same set
  } cases[] = {
      {"VOLARC.0", false, VolumeNameForm::Volume, "VOLARC", 0, "", "VOLARC.12"},
      {"volarc.10", false, VolumeNameForm::Volume, "volarc", 10, "", "volarc.12"},
      {"my.set.3", false, VolumeNameForm::Volume, "my.set", 3, "", "my.set.12"},
      {"VOLARC.2147483647", false, VolumeNameForm::Volume, "VOLARC", 2147483647, "", "VOLARC.12"},
      {"DISKS.0.img", true, VolumeNameForm::Volume, "DISKS", 0, ".img", "DISKS.12.img"},
      {"DISKS.3.IMA", true, VolumeNameForm::Volume, "DISKS", 3, ".IMA", "DISKS.12.IMA"},
      {"VOLARC.7", true, VolumeNameForm::Volume, "VOLARC", 7, "", "VOLARC.12"},
      {"DISKS.0.img", false, VolumeNameForm::NoNumber, "", 0, "", ""},
      {"DISKS.img", true, VolumeNameForm::NoNumber, "", 0, "", ""},
      {"VOLARC", false, VolumeNameForm::NoNumber, "", 0, "", ""},
      {"VOLARC.", false, VolumeNameForm::NoNumber, "", 0, "", ""},
      {"VOLARC.1a", false, VolumeNameForm::NoNumber, "", 0, "", ""},
      {"VOLARC.-1", false, VolumeNameForm::NoNumber, "", 0, "", ""},
      {".5", false, VolumeNameForm::NoNumber, "", 0, "", ""},
      {"VOLARC.01", false, VolumeNameForm::LeadingZero, "", 0, "", ""},
      {"VOLARC.00", false, VolumeNameForm::LeadingZero, "", 0, "", ""},
      {"VOLARC.2147483648", false, VolumeNameForm::NumberTooLarge, "", 0, "", ""},
      {"VOLARC.99999999999999999999999", false, VolumeNameForm::NumberTooLarge, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    VolumeName name;
    std::span<const std::string_view> suffixes;
    if (c.images) suffixes = IMAGE_SUFFIXES;
    ASSERT_EQ(ParseVolumeName(c.file_name, name, suffixes), c.form) << c.file_name;
    if (c.form != VolumeNameForm::Volume) continue;
    EXPECT_EQ(name.base, c.base) << c.file_name;
    EXPECT_EQ(name.number, c.number) << c.file_name;
    EXPECT_EQ(name.suffix, c.suffix) << c.file_name;
    EXPECT_EQ(VolumeFileName(name, 12), c.volume_12) << c.file_name;
  }
}

// The number after the first dot, as the packer numbers a base name and as
// a volume given to d is read: a base with a dot has no number there, and a
// leading zero still gives the number it spells.
TEST(VolumeNames, NumberAfterTheFirstDot) {
  struct Case {
    const char* file_name;
    VolumeNameForm form;
    const char* base;
    std::uint32_t number;
  } cases[] = {
      {"VOLARC.3", VolumeNameForm::Volume, "VOLARC", 3},
      {"DISKS.4.img", VolumeNameForm::Volume, "DISKS", 4},
      {"my.set.3", VolumeNameForm::NoNumber, "", 0},
      {"VOLARC.03", VolumeNameForm::LeadingZero, "VOLARC", 3},
      {"VOLARC.2147483648", VolumeNameForm::NumberTooLarge, "VOLARC", 0},
      {"VOLARC.img", VolumeNameForm::NoNumber, "", 0},
  };
  for (const auto& c : cases) {
    VolumeName name;
    ASSERT_EQ(ParseVolumeName(c.file_name, name, IMAGE_SUFFIXES, NumberDot::First), c.form)
        << c.file_name;
    if (c.form == VolumeNameForm::NoNumber) continue;
    EXPECT_EQ(name.base, c.base) << c.file_name;
    EXPECT_EQ(name.number, c.number) << c.file_name;
  }
}

// Each case runs in a fresh directory that is also the current one, so
// that paths read as the user would type them.
class VolumeSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    ResetPlatform();
  }

  // Creates files (and the directories on their way) with a line each.
  void Make(const std::vector<std::string>& files) {
    for (const auto& file : files) {
      for (std::size_t slash = file.find('/'); slash != std::string::npos;
           slash = file.find('/', slash + 1)) {
        mkdir(file.substr(0, slash).c_str(), 0777);
      }
      e2e::WriteFile(file, file + "\n");
    }
  }

  static std::vector<std::string> Paths(const VolumeSet& set) {
    std::vector<std::string> paths;
    for (const auto& volume : set.volumes()) {
      paths.push_back(std::to_string(volume.number) + "=" + volume.path);
    }
    return paths;
  }

  e2e::TempDir dir_;
  std::string old_cwd_;
};

TEST_F(VolumeSetTest, FoundFromItsFirstVolumeOrBaseName) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> arguments;
    std::vector<std::string> volumes;  // NUMBER=PATH in order
    const char* range;
  } cases[] = {
      {{"VOLARC.0", "VOLARC.1", "VOLARC.2"},
       {"VOLARC"},
       {"0=VOLARC.0", "1=VOLARC.1", "2=VOLARC.2"},
       "VOLARC.0 .. VOLARC.2"},
      {{"VOLARC.0", "VOLARC.1", "VOLARC.2"},
       {"VOLARC.0"},
       {"0=VOLARC.0", "1=VOLARC.1", "2=VOLARC.2"},
       "VOLARC.0 .. VOLARC.2"},
      // Found ignoring case, each under its own spelling.
      {{"VOLARC.0", "volarc.1", "VolArc.2"},
       {"volarc"},
       {"0=VOLARC.0", "1=volarc.1", "2=VolArc.2"},
       "VOLARC.0 .. VolArc.2"},
      {{"VOLARC.0"}, {"volarc.0"}, {"0=VOLARC.0"}, "VOLARC.0"},
      // By number, not by name: 10 comes after 9, not after 1.
      {{"VOLARC.0", "VOLARC.1", "VOLARC.10", "VOLARC.2", "VOLARC.3", "VOLARC.4", "VOLARC.5",
        "VOLARC.6", "VOLARC.7", "VOLARC.8", "VOLARC.9"},
       {"VOLARC"},
       {"0=VOLARC.0", "1=VOLARC.1", "2=VOLARC.2", "3=VOLARC.3", "4=VOLARC.4", "5=VOLARC.5",
        "6=VOLARC.6", "7=VOLARC.7", "8=VOLARC.8", "9=VOLARC.9", "10=VOLARC.10"},
       "VOLARC.0 .. VOLARC.10"},
      // Other files beside the set are no volumes of it.
      {{"VOLARC.0", "VOLARC.1", "VOLARC.TXT", "VOLARC.01", "VOLARC", "OTHER.2", "VOLARCX.2",
        "VOLARC.2.img", "VOLARC.sha256"},
       {"VOLARC"},
       {"0=VOLARC.0", "1=VOLARC.1"},
       "VOLARC.0 .. VOLARC.1"},
      // In another directory, given with backslashes and found ignoring case.
      {{"disks/set/VOLARC.0", "disks/set/VOLARC.1"},
       {"disks\\SET\\volarc"},
       {"0=disks/set/VOLARC.0", "1=disks/set/VOLARC.1"},
       "disks/set/VOLARC.0 .. disks/set/VOLARC.1"},
      // Any volume names its set.
      {{"VOLARC.0", "VOLARC.1", "VOLARC.2"},
       {"volarc.2"},
       {"0=VOLARC.0", "1=VOLARC.1", "2=VOLARC.2"},
       "VOLARC.0 .. VOLARC.2"},
      // Of two spellings of one volume, the one spelt as the argument.
      {{"VOLARC.0", "VOLARC.1", "volarc.1"}, {"VOLARC"}, {"0=VOLARC.0", "1=VOLARC.1"}, nullptr},
      {{"VOLARC.0", "VOLARC.1", "volarc.1"}, {"volarc"}, {"0=VOLARC.0", "1=volarc.1"}, nullptr},
  };
  for (const auto& c : cases) {
    e2e::TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    Make(c.files);
    VolumeSet set;
    SetError error;
    ASSERT_TRUE(FindVolumeSet(c.arguments, set, error)) << c.arguments[0] << ": " << error.name;
    EXPECT_EQ(Paths(set), c.volumes) << c.arguments[0];
    if (c.range) {
      EXPECT_EQ(set.Range(), c.range) << c.arguments[0];
    }
    EXPECT_FALSE(set.FirstGap()) << c.arguments[0];
    EXPECT_EQ(set.After(set.volumes().back().number).kind, NextKind::EndOfSet);
  }
}

TEST_F(VolumeSetTest, ImagesFollowedWithTheirSuffix) {
  Make({"DISKS.0.img", "DISKS.1.img", "DISKS.1", "DISKS.2.IMG"});
  VolumeSet set;
  SetError error;
  ASSERT_TRUE(FindVolumeSet({"disks.0.img"}, set, error, IMAGE_SUFFIXES)) << error.name;
  EXPECT_EQ(Paths(set),
            (std::vector<std::string>{"0=DISKS.0.img", "1=DISKS.1.img", "2=DISKS.2.IMG"}));
  EXPECT_EQ(set.PathOf(3), "DISKS.3.IMG");
  EXPECT_EQ(set.BasePath(), "DISKS");
}

// The base name alone, or a later image alone, finds a set of images; a
// set lacking its first image is taken only when salvaging; two suffixes
// that both hold volumes of the base are refused as a guess; a lone file
// is a set of one volume.
TEST_F(VolumeSetTest, ImagesFoundFromTheBaseOrAnyImage) {
  struct Case {
    std::vector<std::string> files;
    std::string argument;
    bool without_first;
    std::vector<std::string> volumes;  // empty: refused
  };
  const Case cases[] = {
      {{"img/disks.0.img", "img/disks.1.img"},
       "img/disks",
       false,
       {"0=img/disks.0.img", "1=img/disks.1.img"}},
      {{"img/disks.0.img", "img/disks.1.img"},
       "img/disks.1.img",
       false,
       {"0=img/disks.0.img", "1=img/disks.1.img"}},
      {{"DISKS.0.IMA", "DISKS.1.IMA"}, "disks", false, {"0=DISKS.0.IMA", "1=DISKS.1.IMA"}},
      {{"disks.1.img", "disks.2.img"}, "disks.2.img", true, {"1=disks.1.img", "2=disks.2.img"}},
      {{"disks.1.img", "disks.2.img"}, "disks.2.img", false, {}},
      {{"disks.0.img", "disks.0.ima"}, "disks", false, {}},
      // A plain set of the base is the one its base names.
      {{"disks.0", "disks.0.img", "disks.1.img"}, "disks", false, {"0=disks.0"}},
      // A file of another name with no numbered volume beside it is the
      // set's one volume; a directory is not.
      {{"img/foo.bin"}, "img/foo.bin", false, {"0=img/foo.bin"}},
      {{"foo.bin", "foo.bin.0"}, "foo.bin", false, {"0=foo.bin.0"}},
      {{"sub/file"}, "sub", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    e2e::TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    Make(c.files);
    VolumeSet set;
    SetError error;
    bool found = FindVolumeSet({c.argument}, set, error, IMAGE_SUFFIXES, c.without_first);
    EXPECT_EQ(found, !c.volumes.empty()) << error.name;
    if (found) {
      EXPECT_EQ(Paths(set), c.volumes);
    }
  }
}

TEST_F(VolumeSetTest, NamedVolumesTakenInTheOrderOfTheirNumbers) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> arguments;
    std::vector<std::string> volumes;
  } cases[] = {
      {{"VOLARC.0", "VOLARC.1", "VOLARC.2"},
       {"VOLARC.2", "VOLARC.0", "VOLARC.1"},
       {"0=VOLARC.0", "1=VOLARC.1", "2=VOLARC.2"}},
      // Several mounted floppies: each found ignoring case where it is.
      {{"a/VOLARC.0", "b/VOLARC.1", "c/VOLARC.2"},
       {"C/volarc.2", "a/VOLARC.0", "b\\Volarc.1"},
       {"0=a/VOLARC.0", "1=b/VOLARC.1", "2=c/VOLARC.2"}},
      {{"VOLARC.0", "VOLARC.1", "VOLARC.9", "VOLARC.10"},
       {"VOLARC.10", "VOLARC.9", "VOLARC.1", "VOLARC.0"},
       {"0=VOLARC.0", "1=VOLARC.1", "9=VOLARC.9", "10=VOLARC.10"}},
      // Not opened here: a named volume that is not there is the reader's to report.
      {{"VOLARC.0"}, {"VOLARC.0", "VOLARC.1"}, {"0=VOLARC.0", "1=VOLARC.1"}},
  };
  for (const auto& c : cases) {
    e2e::TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    Make(c.files);
    VolumeSet set;
    SetError error;
    ASSERT_TRUE(FindVolumeSet(c.arguments, set, error)) << c.arguments[0] << ": " << error.name;
    EXPECT_EQ(Paths(set), c.volumes) << c.arguments[0];
  }
}

TEST_F(VolumeSetTest, WhatFollowsAVolume) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> arguments;
    std::uint32_t after;
    NextKind kind;
    const char* path;  // the next volume, or the missing one
    const char* first_gap;
  } cases[] = {
      {{"VOLARC.0", "VOLARC.1"}, {"VOLARC"}, 0, NextKind::Found, "VOLARC.1", nullptr},
      {{"VOLARC.0", "VOLARC.1"}, {"VOLARC"}, 1, NextKind::EndOfSet, "", nullptr},
      {{"VOLARC.9", "VOLARC.10", "VOLARC.0", "VOLARC.1", "VOLARC.2", "VOLARC.3", "VOLARC.4",
        "VOLARC.5", "VOLARC.6", "VOLARC.7", "VOLARC.8"},
       {"VOLARC"},
       9,
       NextKind::Found,
       "VOLARC.10",
       nullptr},
      // A gap in the directory: later volumes show that one is missing.
      {{"VOLARC.0", "VOLARC.1", "VOLARC.3"},
       {"VOLARC"},
       1,
       NextKind::Missing,
       "VOLARC.2",
       "VOLARC.2"},
      {{"VOLARC.0", "VOLARC.1", "VOLARC.3"}, {"VOLARC"}, 3, NextKind::EndOfSet, "", "VOLARC.2"},
      // A gap among volumes named: named like the volume before it, in its directory.
      {{"a/VOLARC.0", "b/VOLARC.2"},
       {"b/VOLARC.2", "a/VOLARC.0"},
       0,
       NextKind::Missing,
       "a/VOLARC.1",
       "a/VOLARC.1"},
      {{"a/VOLARC.0", "a/VOLARC.1", "b/VOLARC.4"},
       {"b/VOLARC.4", "a/VOLARC.0", "a/VOLARC.1"},
       1,
       NextKind::Missing,
       "a/VOLARC.2",
       "a/VOLARC.2"},
  };
  for (const auto& c : cases) {
    e2e::TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    Make(c.files);
    VolumeSet set;
    SetError error;
    ASSERT_TRUE(FindVolumeSet(c.arguments, set, error)) << c.arguments[0] << ": " << error.name;
    NextVolume next = set.After(c.after);
    EXPECT_EQ(next.kind, c.kind) << c.arguments[0] << " after " << c.after;
    EXPECT_EQ(next.volume.path, c.path) << c.arguments[0] << " after " << c.after;
    if (c.kind != NextKind::EndOfSet) {
      EXPECT_EQ(next.volume.number, c.after + 1);
    }
    auto gap = set.FirstGap();
    ASSERT_EQ(gap.has_value(), c.first_gap != nullptr) << c.arguments[0];
    if (gap) {
      EXPECT_EQ(gap->path, c.first_gap);
    }
  }
}

TEST_F(VolumeSetTest, Refused) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> arguments;
    SetProblem problem;
    const char* name;
    const char* other;
  } cases[] = {
      {{}, {"VOLARC"}, SetProblem::FirstMissing, "VOLARC.0", ""},
      {{}, {"nowhere/VOLARC.0"}, SetProblem::FirstMissing, "nowhere/VOLARC.0", ""},
      {{"VOLARC.1", "VOLARC.2", "VOLARC.3"},
       {"VOLARC"},
       SetProblem::FirstMissing,
       "VOLARC.0",
       "VOLARC.1 .. VOLARC.3"},
      // A later volume alone names its set, whose first volume is lost.
      {{"VOLARC.1", "VOLARC.3"},
       {"VOLARC.3"},
       SetProblem::FirstMissing,
       "VOLARC.0",
       "VOLARC.1 .. VOLARC.3"},
      {{"VOLARC.0"}, {"VOLARC.01"}, SetProblem::LeadingZero, "VOLARC.01", ""},
      {{"VOLARC.0"}, {"VOLARC.0", "VOLARC.01"}, SetProblem::LeadingZero, "VOLARC.01", ""},
      {{}, {"VOLARC.4294967296"}, SetProblem::NumberTooLarge, "VOLARC.4294967296", ""},
      {{}, {"sub/"}, SetProblem::NotAVolumeName, "sub/", ""},
      {{"VOLARC.0"}, {"VOLARC.0", "VOLARC"}, SetProblem::NotAVolumeName, "VOLARC", ""},
      {{"VOLARC.0", "VOLARC.1"},
       {"VOLARC.1", "VOLARC.0", "VOLARC.1"},
       SetProblem::Duplicate,
       "VOLARC.1",
       "VOLARC.1"},
      {{"a/VOLARC.0", "a/VOLARC.1", "b/volarc.1"},
       {"a/VOLARC.0", "a/VOLARC.1", "b/volarc.1"},
       SetProblem::Duplicate,
       "b/volarc.1",
       "a/VOLARC.1"},
      {{"VOLARC.0", "OTHER.1"},
       {"VOLARC.0", "OTHER.1"},
       SetProblem::MixedBases,
       "OTHER.1",
       "VOLARC.0"},
      {{"VOLARC.1", "VOLARC.2"},
       {"VOLARC.2", "VOLARC.1"},
       SetProblem::FirstMissing,
       "VOLARC.0",
       "VOLARC.1 .. VOLARC.2"},
  };
  for (const auto& c : cases) {
    e2e::TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    Make(c.files);
    VolumeSet set;
    SetError error;
    ASSERT_FALSE(FindVolumeSet(c.arguments, set, error)) << c.arguments[0];
    EXPECT_EQ(error.problem, c.problem) << c.arguments[0];
    EXPECT_EQ(error.name, c.name) << c.arguments[0];
    EXPECT_EQ(error.other, c.other) << c.arguments[0];
  }
}

// Neither spelling is the argument's: which one is meant is not known.
TEST_F(VolumeSetTest, AmbiguousSpellingsBothNamed) {
  Make({"VOLARC.0", "VOLARC.1", "volarc.1"});
  VolumeSet set;
  SetError error;
  ASSERT_FALSE(FindVolumeSet({"Volarc"}, set, error));
  ASSERT_EQ(error.problem, SetProblem::Ambiguous);
  std::vector<std::string> both = {error.name, error.other};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"VOLARC.1", "volarc.1"}));
}

// Through the table the caller hands in: its failing listing is reported,
// while a search through another table finds the set.
TEST_F(VolumeSetTest, UnreadableDirectoryReported) {
  Make({"VOLARC.0"});
  Platform own = PosixPlatform();
  own.list_dir = [](FileHandle, const char*, void (*)(const char*, void*), void*) {
    errno = EACCES;
    return false;
  };
  VolumeSet set;
  SetError error;
  ASSERT_FALSE(FindVolumeSet(own, {"VOLARC"}, set, error));
  EXPECT_EQ(error.problem, SetProblem::CannotList);
  EXPECT_EQ(error.name, ".");
  EXPECT_EQ(error.error, EACCES);
  Platform posix = PosixPlatform();
  ASSERT_TRUE(FindVolumeSet(posix, {"VOLARC"}, set, error));
  EXPECT_EQ(set.PathOf(0), "VOLARC.0");
}

TEST_F(VolumeSetTest, BaseAndMissingVolumesNamedBesideTheSet) {
  Make({"disks/VOLARC.0", "disks/VOLARC.1"});
  VolumeSet set;
  SetError error;
  ASSERT_TRUE(FindVolumeSet({"DISKS/volarc.0"}, set, error)) << error.name;
  EXPECT_EQ(set.BasePath(), "disks/VOLARC");
  EXPECT_EQ(set.PathOf(1), "disks/VOLARC.1");
  EXPECT_EQ(set.PathOf(2), "disks/VOLARC.2");
}

}  // namespace
