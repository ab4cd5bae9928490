// Floppy images whose names hold what mtools would read as more than a
// name ($, backquote, %, @@), end to end with the built kelvor and the real
// mtools: images are made and read under those exact names and nowhere
// else; d run in the directory of an image set never writes over its
// images; the files a restore leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "installed_tools.h"

namespace {

using e2e::kKelvor;

// Files sorted by name, for comparing what a directory holds.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Base names that mtools would expand through a shell or read as an offset
// into the image, and the environment that would send the image elsewhere.
struct ToolSyntax {
  const char* base;
  const char* why;
};
const ToolSyntax TOOL_SYNTAX[] = {
    {"$HOME", "a variable: the image went to /dev/null.0.img"},
    {"$TZ", "a variable naming a path out of the directory"},
    {"`cd`", "a command in backquotes"},
    {"A`X`", "backquotes inside the name"},
    {"%D%S", "percent signs"},
    {"A@@1", "@@ that reads as an offset into the image"},
    {"(A)", "parentheses a shell reads as syntax"},
};

// Packs one small file and one split file as images under the base name,
// with HOME and TZ pointing into a directory that must stay empty.
class ImageNames : public ::testing::TestWithParam<ToolSyntax> {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "elsewhere");
    env_ = {"HOME=" + (dir_ / "elsewhere/home"), "TZ=" + (dir_ / "elsewhere/tz")};
  }
  e2e::TempDir dir_;
  std::vector<std::string> env_;
};

TEST_P(ImageNames, AreMadeAndReadUnderTheExactName) {
  REQUIRE_MTOOLS();
  const std::string base = GetParam().base;
  SCOPED_TRACE(GetParam().why);
  const std::string big = e2e::MakeData(e2e::DataKind::Random, 400000, 21);
  std::filesystem::create_directory(dir_ / "SRC");
  e2e::WriteFile(dir_ / "SRC/A.TXT", "small file");
  e2e::WriteFile(dir_ / "SRC/BIG.BIN", big);
  e2e::WriteFile(dir_ / "LIST.TXT", "SRC\\A.TXT\r\nSRC\\BIG.BIN!\r\n");
  std::filesystem::create_directory(dir_ / "img");

  e2e::RunResult packed = e2e::Kelvor(
      dir_.path(), {"c", "LIST.TXT", "--disk", "360", "--image", "--", "img/" + base}, env_);
  ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
  EXPECT_EQ(Sorted(e2e::ListDir(dir_ / "img")), Sorted({base + ".0.img", base + ".1.img"}));
  EXPECT_TRUE(e2e::ListDir(dir_ / "elsewhere").empty()) << "an image went out of the directory";

  // d, then x, t and l, by a path that holds the name (and a directory
  // named like it): the tools read the images given, nothing else.
  const std::string holder = dir_ / base;
  std::filesystem::rename(dir_ / "img", holder);
  std::filesystem::create_directory(dir_ / "back");
  for (int n = 0; n < 2; ++n) {
    e2e::RunResult restored = e2e::Kelvor(
        dir_ / "back", {"d", "../" + base + "/" + base + "." + std::to_string(n) + ".img"}, env_);
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
  }
  EXPECT_EQ(Sorted(e2e::ListDir(dir_ / "back")), Sorted({"A.TXT", "BIG.BIN"}));
  EXPECT_EQ(e2e::ReadFile(dir_ / "back/A.TXT"), "small file");
  EXPECT_TRUE(e2e::ReadFile(dir_ / "back/BIG.BIN") == big) << "BIG.BIN differs";

  const std::string first = base + "/" + base + ".0.img";
  e2e::RunResult whole = e2e::Kelvor(dir_.path(), {"x", first, "-C", "whole", "-q"}, env_);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  EXPECT_TRUE(e2e::ReadFile(dir_ / "whole/BIG.BIN") == big) << "x gave another BIG.BIN";
  for (const char* code : {"t", "l"}) {
    e2e::RunResult run = e2e::Kelvor(dir_.path(), {code, first}, env_);
    EXPECT_EQ(run.status, 0) << code << ": " << run.out << run.err;
  }
  // The base alone, or the later image alone, names the same set.
  e2e::RunResult listed = e2e::Kelvor(dir_.path(), {"l", first}, env_);
  EXPECT_NE(listed.out.find("BIG.BIN"), std::string::npos) << listed.out;
  for (const std::string& named : {base + "/" + base, base + "/" + base + ".1.img"}) {
    e2e::RunResult run = e2e::Kelvor(dir_.path(), {"l", named}, env_);
    EXPECT_EQ(run.status, 0) << named << ": " << run.out << run.err;
    EXPECT_EQ(run.out, listed.out) << named;
  }
  EXPECT_TRUE(e2e::ListDir(dir_ / "elsewhere").empty());
  EXPECT_EQ(Sorted(e2e::ListDir(dir_.path())),
            Sorted({"LIST.TXT", "SRC", "back", "elsewhere", "whole", base}));
}

INSTANTIATE_TEST_SUITE_P(Bases, ImageNames, ::testing::ValuesIn(TOOL_SYNTAX),
                         [](const ::testing::TestParamInfo<ToolSyntax>& info) {
                           return "Case" + std::to_string(info.index);
                         });

// An image copied under another name is read by x, t and l as d reads it.
TEST(ImageSetDirectory, ImageUnderAnotherNameIsReadByEveryCode) {
  REQUIRE_MTOOLS();
  e2e::TempDir dir;
  std::filesystem::create_directory(dir / "SRC");
  e2e::WriteFile(dir / "SRC/A.TXT", "small file");
  e2e::WriteFile(dir / "LIST.TXT", "SRC\\A.TXT\r\n");
  ASSERT_EQ(e2e::Kelvor(dir.path(), {"c", "LIST.TXT", "D", "--disk", "360", "--image"}).status, 0);
  std::filesystem::rename(dir / "D.0.img", dir / "FOO.BIN");
  e2e::RunResult listed = e2e::Kelvor(dir.path(), {"l", "FOO.BIN", "/e"});
  EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("  A.TXT\n"), std::string::npos) << listed.out;
  e2e::RunResult tested = e2e::Kelvor(dir.path(), {"t", "FOO.BIN", "/e"});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  e2e::RunResult restored = e2e::Kelvor(dir.path(), {"x", "FOO.BIN", "-C", "out", "/e"});
  EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
  EXPECT_EQ(e2e::ReadFile(dir / "out/A.TXT"), "small file");
}

// d run over an image in the directory that holds the set: an entry named
// like an image of the set, in any case, is refused; every image stays.
TEST(ImageSetDirectory, DNeverWritesOverTheImages) {
  REQUIRE_MTOOLS();
  const char* entries[] = {"D.1.IMG", "d.1.Img", "D.1.ima", "D.7.IMG"};
  for (const char* entry : entries) {
    SCOPED_TRACE(entry);
    e2e::TempDir dir;
    std::filesystem::create_directory(dir / "SRC");
    e2e::WriteFile(dir / (std::string("SRC/") + entry), "eighteen bytes....");
    e2e::WriteFile(dir / "SRC/BIG.BIN", e2e::MakeData(e2e::DataKind::Random, 400000, 22));
    e2e::WriteFile(dir / "LIST.TXT", std::string("SRC\\") + entry + "!\r\nSRC\\BIG.BIN!\r\n");
    ASSERT_EQ(e2e::Kelvor(dir.path(), {"c", "LIST.TXT", "D", "--disk", "360", "--image"}).status,
              0);
    std::vector<std::string> images;
    for (const char* image : {"D.0.img", "D.1.img"}) {
      images.push_back(e2e::ReadFile(dir / image));
    }
    const std::vector<std::string> before = Sorted(e2e::ListDir(dir.path()));

    e2e::RunResult run = e2e::Kelvor(dir.path(), {"d", "D.0.img", "/e"});
    EXPECT_NE(run.status, 0) << run.out << run.err;
    std::string shown = entry;
    for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(run.out.find("Error: " + shown + " is a volume of the set and is not overwritten"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(Sorted(e2e::ListDir(dir.path())), before);
    int n = 0;
    for (const char* image : {"D.0.img", "D.1.img"}) {
      EXPECT_TRUE(e2e::ReadFile(dir / image) == images[n++]) << image << " was written over";
    }
  }
}

// What a restore leaves behind: nothing of its own once the last volume's
// last entry is whole, and a volume named like the work file is refused
// before it could be taken for it.
TEST(RestoreLeftovers, NoneAfterTheLastVolumeAndNoWorkFileAsVolume) {
  e2e::TempDir dir;
  const std::string text = e2e::MakeData(e2e::DataKind::Text, 60000, 23);
  const std::string raw = e2e::MakeData(e2e::DataKind::Random, 30000, 24);
  std::filesystem::create_directory(dir / "SRC");
  e2e::WriteFile(dir / "SRC/T.TXT", text);
  e2e::WriteFile(dir / "SRC/R.BIN", raw);
  e2e::WriteFile(dir / "LIST.TXT", "SRC\\R.BIN!\r\nSRC\\T.TXT\r\n");
  std::filesystem::create_directory(dir / "set");
  ASSERT_EQ(e2e::Kelvor(dir.path(), {"c", "LIST.TXT", "set/S", "/m12000"}).status, 0);
  const std::vector<std::string> volumes = Sorted(e2e::ListDir(dir / "set"));
  ASSERT_GE(volumes.size(), 2u);

  std::filesystem::create_directory(dir / "back");
  for (std::size_t n = 0; n < volumes.size(); ++n) {
    e2e::RunResult run = e2e::Kelvor(dir / "back", {"d", "../set/S." + std::to_string(n)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
  }
  EXPECT_EQ(Sorted(e2e::ListDir(dir / "back")), Sorted({"R.BIN", "T.TXT"}));
  EXPECT_TRUE(e2e::ReadFile(dir / "back/T.TXT") == text);
  EXPECT_TRUE(e2e::ReadFile(dir / "back/R.BIN") == raw);

  // The work file and its records, any case: refused, and left as they are.
  for (const char* own : {"_", "_.PART", "_.part.old"}) {
    SCOPED_TRACE(own);
    e2e::TempDir here;
    e2e::WriteFile(here / own, e2e::ReadFile(dir / "set/S.0"));
    e2e::RunResult run = e2e::Kelvor(here.path(), {"d", own, "/e"});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.out.find(std::string("name reserved for kelvor's own files: ") + own),
              std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(e2e::ListDir(here.path()), std::vector<std::string>{own});
    EXPECT_TRUE(e2e::ReadFile(here / own) == e2e::ReadFile(dir / "set/S.0"));
  }
}

}  // namespace
