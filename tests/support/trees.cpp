// Trees of test files; see trees.h.
#include "trees.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace trees {

namespace {

// A small fixed-seed generator (splitmix64), so that a tree does not depend
// on the standard library's distributions.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [low, high).
  std::uint64_t Between(std::uint64_t low, std::uint64_t high) {
    // The range must not be empty: high equal to low would divide by zero.
    return low + Next() % (high - low);
  }
  // Keeps the top 53 bits and divides by 2^53, so the result is at least 0 and below 1 and fits a
  // double exactly.
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  std::uint64_t state_;
};

// The format must take exactly one long long; text beyond 31 characters is cut off.
std::string Numbered(const char* format, long long n) {
  char text[32];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

}  // namespace

// Each file is created under its path, while the script gets its item, which may be spelled
// differently or end in "!". Script lines keep the order of files.
void WriteTree(const std::string& dir, const std::vector<TreeFile>& files) {
  std::string script;
  for (const TreeFile& file : files) {
    std::filesystem::path path = std::filesystem::path(dir) / file.path;
    std::filesystem::create_directories(path.parent_path());
    e2e::WriteFile(path.string(), e2e::MakeData(file.kind, file.size, file.seed));
    script += file.item + "\r\n";
  }
  e2e::WriteFile(dir + "/LIST.TXT", script);
}

std::vector<TreeFile> DrillSet(int count, std::size_t size, std::uint32_t seed) {
  static const e2e::DataKind kinds[] = {e2e::DataKind::Text, e2e::DataKind::Binary,
                                        e2e::DataKind::Random, e2e::DataKind::Runs};
  std::vector<TreeFile> files;
  for (int i = 0; i < count; ++i) {
    std::string path =
        std::string(i % 5 == 4 ? "SRC/APP/SUB/F" : "SRC/APP/F") + std::to_string(i) + ".DAT";
    // Sizes spread from size / 2 to size / 2 + size: with size 1000, file 0 has 500 bytes and file
    // 1 has 500 + 7919 % 1001 = 1412.
    std::size_t n = size / 2 + (static_cast<std::size_t>(i) * 7919 % (size + 1));
    files.push_back({path, path + (i % 4 == 2 ? "!" : ""), kinds[i % 4], n,
                     seed + static_cast<std::uint32_t>(i)});
  }
  return files;
}

std::vector<TreeFile> BenchTree(int small, int large) {
  // The small and large files draw from this one sequence, so changing the number of small files
  // also changes the sizes of the large ones.
  Rng rng(4);
  std::vector<TreeFile> files;
  for (int i = 0; i < small; ++i) {
    std::string path =
        Numbered("tree/app/d%02lld/", i % 40) + Numbered(i % 2 ? "f%05lld.txt" : "f%05lld.dat", i);
    files.push_back({path, path + (i % 10 == 0 ? "!" : ""),
                     i % 2 ? e2e::DataKind::Text : e2e::DataKind::Binary, rng.Between(200, 6000),
                     static_cast<std::uint32_t>(i + 1)});
  }
  static const e2e::DataKind kinds[] = {e2e::DataKind::Text, e2e::DataKind::Binary,
                                        e2e::DataKind::Runs, e2e::DataKind::Random};
  for (int i = 0; i < large; ++i) {
    std::string name = Numbered("big%02lld.bin", i);
    // Backslashes in the script, as a DOS user writes them.
    files.push_back({"tree/app/big/" + name, "tree\\app\\big\\" + name + (i % 4 == 3 ? "!" : ""),
                     kinds[i % 4], rng.Between(1 << 20, 4 << 20),
                     static_cast<std::uint32_t>(small + i + 1)});
  }
  return files;
}

// Draws the ordinary files first and adds up their sizes, then lets six large files fill the total
// up to megabytes * 1,000,000 bytes. If the ordinary files already reach that, the large ones are
// empty.
std::vector<TreeFile> StressTree(int files, long long megabytes) {
  struct Kind {
    const char* suffix;
    e2e::DataKind data;
    // The weights are percentages and must add up to 100, or the pick below could run past the
    // table's end.
    int weight;
  };
  static const Kind kinds[] = {{"TXT", e2e::DataKind::Text, 40},
                               {"DAT", e2e::DataKind::Binary, 30},
                               {"RND", e2e::DataKind::Random, 10},
                               {"RUN", e2e::DataKind::Runs, 15},
                               {"ZER", e2e::DataKind::Zeros, 5}};
  constexpr int LARGE = 6;
  Rng rng(20240606);
  const int ordinary = files > LARGE ? files - LARGE : 0;
  // The spacing of medium files, about one in 200: 1000 ordinary files give 1000 / 5 = 200, so
  // files 1, 201, 401, 601 and 801 are medium unless drawn empty. With no ordinary files it is 0,
  // hence the test before the modulo.
  const int medium_every = ordinary / (ordinary / 200 > 0 ? ordinary / 200 : 1);
  std::vector<TreeFile> tree;
  long long total = 0;
  for (int i = 0; i < ordinary + LARGE; ++i) {
    TreeFile file;
    std::string directory;
    const Kind* kind;
    if (i < ordinary) {
      double r = rng.Unit();
      if (r < 0.03) {
        file.size = 0;
      } else if (medium_every > 0 && i % medium_every == 1) {
        file.size = rng.Between(1 << 20, 4 << 20);
      } else {
        // A random exponent favours small files while still reaching almost 200,000 bytes: 0.5
        // gives 447.
        file.size = static_cast<std::size_t>(std::pow(200000.0, rng.Unit()));
      }
      total += static_cast<long long>(file.size);
      // A pick of 75 passes TXT (35 left) and DAT (5 left) and stops at RND, as 5 is below 10.
      int pick = static_cast<int>(rng.Between(0, 100));
      kind = kinds;
      while (pick >= kind->weight) pick -= (kind++)->weight;
      directory = Numbered("D%02lld", static_cast<long long>(rng.Between(0, 30)));
      for (int depth = static_cast<int>(rng.Between(0, 4)); depth > 0; --depth) {
        directory += Numbered("/S%lld", static_cast<long long>(rng.Between(0, 4)));
      }
    } else {
      // The large files make up the rest of the total.
      long long rest = megabytes * 1000 * 1000 - total;
      int k = i - ordinary;
      // The first files take one byte more each when the rest does not divide evenly: 20 bytes
      // become 4, 4, 3, 3, 3, 3.
      file.size = rest > 0 ? static_cast<std::size_t>(rest / LARGE + (k < rest % LARGE)) : 0;
      kind = &kinds[k % 4];
      directory = "BIG";
    }
    // The running number i keeps the names distinct even when two files draw the same directory.
    file.path = "tree/app/" + directory + "/" + Numbered("F%05lld.", i) + kind->suffix;
    file.item = file.path + (i % 7 == 3 ? "!" : "");
    file.kind = kind->data;
    file.seed = static_cast<std::uint32_t>(i + 1);
    tree.push_back(file);
  }
  return tree;
}

namespace {

// Calls visit(relative path, entry) for everything below root, links not
// followed.
template <typename Visit>
void Walk(const std::string& root, Visit visit) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    visit(entry.path().lexically_relative(root).string(), entry);
  }
}

std::string DescribeEntry(const std::filesystem::directory_entry& entry) {
  // Links must be tested first, because the tests below follow them and would describe the target.
  if (entry.is_symlink()) return "link to " + std::filesystem::read_symlink(entry.path()).string();
  if (entry.is_directory()) return "directory";
  if (!entry.is_regular_file()) return "other";
  // Above 1 MiB only the size is given, so a change of bytes that keeps the size does not show.
  if (entry.file_size() > (1u << 20))
    return "file of " + std::to_string(entry.file_size()) + " bytes";
  return "file " + e2e::ReadFile(entry.path());
}

}  // namespace

// Holds the bytes and the modification time in nanoseconds of regular files, including those
// reached through a link; directories are left out, and so is a file whose stat fails.
Snapshot TakeSnapshot(const std::string& root) {
  Snapshot snapshot;
  Walk(root, [&](const std::string& name, const std::filesystem::directory_entry& entry) {
    struct stat st;
    if (!entry.is_regular_file() || stat(entry.path().c_str(), &st) != 0) return;
    snapshot[name] = {e2e::ReadFile(entry.path()),
                      st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  });
  return snapshot;
}

// Drops the times, so that two snapshots can be compared by bytes alone.
std::map<std::string, std::string> Contents(const Snapshot& snapshot) {
  std::map<std::string, std::string> contents;
  for (const auto& [name, state] : snapshot) contents[name] = state.bytes;
  return contents;
}

// Directories get entries of their own here, so an empty one shows, unlike in `ReadTree`.
std::map<std::string, std::string> Describe(const std::string& root) {
  std::map<std::string, std::string> tree;
  Walk(root, [&](const std::string& name, const std::filesystem::directory_entry& entry) {
    tree[name] = DescribeEntry(entry);
  });
  return tree;
}

std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> tree;
  Walk(root, [&](const std::string& name, const std::filesystem::directory_entry& entry) {
    if (entry.is_symlink() || !entry.is_regular_file()) {
      // A real directory shows only through the files in it, but a link to one is recorded as a
      // link.
      if (entry.is_symlink() || !entry.is_directory()) tree[name] = DescribeEntry(entry);
      return;
    }
    // The bytes are taken whole whatever the size, without the limit in `DescribeEntry`.
    tree[name] = e2e::ReadFile(entry.path());
  });
  return tree;
}

}  // namespace trees
