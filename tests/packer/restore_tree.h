// A real tree for the restoring options' end-to-end tests: files in
// nested directories, an accented name, empty files (one compressed, one
// stored), executables, a file only its group may read, and set
// modification times, packed by the built
// kelvor with --manifest into volumes small enough that files split.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "trees.h"

namespace restore_tree {

struct TreeEntry {
  std::string path;  // below app/, "/" separated, as on the host
  e2e::DataKind kind;
  std::size_t size;
  bool stored = false;
  unsigned mode = 0644;  // permission bits
};

inline const std::vector<TreeEntry>& Entries() {
  static const std::vector<TreeEntry> entries = {
      {"docs/readme.txt", e2e::DataKind::Text, 30000},
      {"docs/caf\xC3\xA9.txt", e2e::DataKind::Text, 700, false, 0640},
      {"docs/empty.txt", e2e::DataKind::Text, 0},
      {"docs/notes/todo.txt", e2e::DataKind::Text, 5000},
      {"bin/run.sh", e2e::DataKind::Text, 4000, false, 0755},
      {"bin/tool", e2e::DataKind::Binary, 40000, false, 0750},
      {"data/big.bin", e2e::DataKind::Random, 50000, true},
      {"data/table.dat", e2e::DataKind::Binary, 60000},
      {"data/zero.dat", e2e::DataKind::Runs, 0, true},
      {"data/runs.dat", e2e::DataKind::Runs, 80000},
      {"data/f1.txt", e2e::DataKind::Text, 3000},
      {"data/f2.txt", e2e::DataKind::Binary, 9000},
      {"data/f3.txt", e2e::DataKind::Text, 15000},
      {"data/f4.bin", e2e::DataKind::Random, 7000, true},
      {"data/f5.txt", e2e::DataKind::Text, 12000},
      {"data/f6.txt", e2e::DataKind::Binary, 4000, false, 0600},
  };
  return entries;
}

// The name a path is restored under: ASCII letters upper-cased.
inline std::string Restored(const std::string& path) {
  std::string name = path;
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// Each file's modification time: a fixed one with nanoseconds, different
// per file, so that a time taken from the clock cannot pass for it; the
// first file's in 1980.
inline std::int64_t ModifiedNs(std::size_t index) {
  std::int64_t seconds =
      index == 0 ? 315705600LL : 981173106LL + static_cast<std::int64_t>(index) * 86400;
  return seconds * 1000000000LL + 123456789 + static_cast<std::int64_t>(index);
}

// Writes the tree below dir/app and the script dir/LIST.TXT, packs it into
// dir/set.0, set.1, ... of `capacity` bytes with --manifest, and gives the
// restored tree expected (restored name -> bytes).
inline std::map<std::string, std::string> PackTree(const std::string& dir, int capacity) {
  std::map<std::string, std::string> expected;
  std::string script;
  for (std::size_t i = 0; i < Entries().size(); ++i) {
    const TreeEntry& entry = Entries()[i];
    std::string path = dir + "/app/" + entry.path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string data = e2e::MakeData(entry.kind, entry.size, static_cast<std::uint32_t>(i + 1));
    e2e::WriteFile(path, data);
    chmod(path.c_str(), entry.mode);
    std::int64_t ns = ModifiedNs(i);
    struct timespec times[2] = {{ns / 1000000000, ns % 1000000000},
                                {ns / 1000000000, ns % 1000000000}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    script += "./app/" + entry.path + (entry.stored ? "!" : "") + "\n";
    expected[Restored(entry.path)] = data;
  }
  e2e::WriteFile(dir + "/LIST.TXT", script);
  e2e::RunResult packed =
      e2e::Run({e2e::kKelvor, "c", "list", "set", "/m" + std::to_string(capacity), "--manifest"},
               e2e::InDir(dir));
  EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
  return expected;
}

}  // namespace restore_tree
