// Packing into a directory that fills with thousands of volumes: /m0 puts
// each file into a volume of its own beside the others, and every new
// volume name is looked up ignoring case there. The built kelvor packs a
// few thousand files that way (compressed in-process with -j 2, and stored
// ones) and the whole set restores file for file; a volume name that
// already stands in another case is written into, never beside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

constexpr int FILES = 3000;

// "F" and the number, built by append (GCC 12 warns falsely on a + chain).
std::string FileName(int n) {
  return std::string("F").append(std::to_string(n));
}

// Small, different contents, some compressible, some not.
std::string FileData(int n) {
  return n % 3 == 0 ? e2e::MakeData(e2e::DataKind::Random, 40 + n % 50, n)
                    : std::string("file ").append(std::to_string(n)).append(20, 'x');
}

TEST(CrowdedDirectory, EveryFileInAVolumeOfItsOwnRestores) {
  e2e::TempDir dir;
  std::filesystem::create_directory(dir / "src");
  std::string script;
  for (int n = 1; n <= FILES; ++n) {
    e2e::WriteFile(dir / ("src/" + FileName(n)), FileData(n));
    script += "./src/" + FileName(n) + (n % 4 == 0 ? "!\n" : "\n");
  }
  e2e::WriteFile(dir / "LIST.TXT", script);
  // Volume 1500 already stands as set.1500: it is moved aside whole, and the
  // new volume 1500 stands alone under the set's name.
  e2e::WriteFile(dir / "set.1500", "an older volume");

  e2e::RunResult packed =
      e2e::Run({e2e::kKelvor, "c", "list", "SET", "/m0", "-j", "2", "-q"}, e2e::InDir(dir.path()));
  ASSERT_EQ(packed.status, 0) << packed.out.substr(0, 500) << packed.err.substr(0, 500);

  std::vector<std::string> names = e2e::ListDir(dir.path());
  long volumes = std::count_if(names.begin(), names.end(), [](const std::string& name) {
    return name.size() > 4 && name.back() != '~' &&
           (name.compare(0, 4, "SET.") == 0 || name.compare(0, 4, "set.") == 0);
  });
  EXPECT_EQ(volumes, FILES + 1);  // an empty volume 0, then one per file
  EXPECT_EQ(e2e::ReadFile(dir / "set.1500~"), "an older volume");
  EXPECT_FALSE(e2e::Exists(dir / "set.1500"));
  EXPECT_NE(e2e::ReadFile(dir / "SET.1500").find("F1500"), std::string::npos);
  EXPECT_FALSE(e2e::Exists(dir / "_"));

  e2e::RunResult restored =
      e2e::Run({e2e::kKelvor, "x", "SET", "-C", "out", "-q"}, e2e::InDir(dir.path()));
  ASSERT_EQ(restored.status, 0) << restored.out.substr(0, 500) << restored.err.substr(0, 500);
  // Stored names drop "./" and the first directory: each file comes back
  // upper-cased at the top of out.
  std::vector<std::string> out = e2e::ListDir(dir / "out");
  EXPECT_EQ(out.size(), static_cast<std::size_t>(FILES));
  int wrong = 0;
  for (int n = 1; n <= FILES; ++n) {
    std::string path = dir / ("out/" + FileName(n));
    if (!e2e::Exists(path) || e2e::ReadFile(path) != FileData(n)) {
      ADD_FAILURE() << FileName(n) << " did not come back as packed";
      if (++wrong == 5) break;
    }
  }
}

}  // namespace
