// Finding existing files by DOS names on a case-sensitive file system.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "dosname.h"
#include "e2e.h"

namespace {

class DosName : public testing::Test {
 protected:
  // Directories come first, each parent before its child. The two files in Data differ only in
  // case, which is why the file system must be case-sensitive.
  void SetUp() override {
    mkdir((dir_ / "Data").c_str(), 0755);
    mkdir((dir_ / "Data/Maps").c_str(), 0755);
    e2e::WriteFile(dir_ / "Data/Maps/Map.dat", "m");
    e2e::WriteFile(dir_ / "Data/map.dat", "lower");
    e2e::WriteFile(dir_ / "Data/MAP.DAT", "upper");
  }
  // Turns a failed search into a marker that no real path here equals, and leaves out unread in
  // that case.
  std::string Find(const std::string& name) {
    char out[4096];
    return FindDosName(name.c_str(), out, sizeof out) ? std::string(out) : "<none>";
  }
  e2e::TempDir dir_;
};

TEST_F(DosName, ResolvesEveryPartIgnoringCase) {
  EXPECT_EQ(Find(dir_.path() + "\\DATA\\MAPS\\MAP.DAT"), dir_.path() + "/Data/Maps/Map.dat");
  EXPECT_EQ(Find(dir_.path() + "/data/maps\\map.DAT"), dir_.path() + "/Data/Maps/Map.dat");
}

// The exact match is judged for the file name even though DATA itself matches only by ignoring
// case. For Map.Dat, MAP.DAT wins because M (0x4D) sorts before m (0x6D).
TEST_F(DosName, ExactSpellingComesFirst) {
  EXPECT_EQ(Find(dir_.path() + "/DATA/map.dat"), dir_.path() + "/Data/map.dat");
  EXPECT_EQ(Find(dir_.path() + "/DATA/MAP.DAT"), dir_.path() + "/Data/MAP.DAT");
  // Neither spelling exact: the first of the candidates in byte order.
  EXPECT_EQ(Find(dir_.path() + "/DATA/Map.Dat"), dir_.path() + "/Data/MAP.DAT");
}

TEST_F(DosName, MissingPartFindsNothing) {
  EXPECT_EQ(Find(dir_.path() + "/DATA/NONE.DAT"), "<none>");
  EXPECT_EQ(Find(dir_.path() + "/NONE/MAP.DAT"), "<none>");
  EXPECT_EQ(Find(""), "<none>");
}

// The file exists, so only the size can fail: "/Data/MAP.DAT" alone has 13 characters.
TEST_F(DosName, TooSmallOutputFindsNothing) {
  char out[8];
  EXPECT_FALSE(FindDosName((dir_.path() + "/DATA/MAP.DAT").c_str(), out, sizeof out));
}

}  // namespace
