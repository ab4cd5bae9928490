// Trees of test files, made and read back: the one generator of test data
// for kelvor's tests and benchmarks. A tree is a list of files, each of a
// kind of content (e2e::MakeData) and a size, written below a directory
// together with the packing script that lists them. The same arguments
// always give the same tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"

namespace trees {

struct TreeFile {
  std::string path;  // below the tree's directory, "/" separated
  std::string item;  // its line in the script ("!" at the end: stored)
  e2e::DataKind kind;
  std::size_t size;
  std::uint32_t seed;
};

// Writes every file below dir (making its directories) and the script
// dir/LIST.TXT, one item per CR LF line.
void WriteTree(const std::string& dir, const std::vector<TreeFile>& files);

// The fault drills' set: count files F<i>.DAT below SRC/APP, listed as
// SRC/APP/NAME so that they are stored as NAME. Kinds rotate through text,
// records, noise and runs; every fourth file is stored ("!"), every fifth
// sits in SUB; sizes vary around size so that splits fall everywhere.
std::vector<TreeFile> DrillSet(int count, std::size_t size, std::uint32_t seed = 7);

// The packing benchmark's tree below tree/app: small text and record files
// (200 B to 6 KB) in 40 directories, every tenth stored, and large files (1
// to 4 MB) of text, records, runs and noise (the noise stored).
std::vector<TreeFile> BenchTree(int small, int large);

// The stress tree below tree/app: files of mixed content and size (about 3%
// empty, most 1 B to 200 KB, one in 200 of 1 to 4 MB) in nested
// directories, every seventh stored, and six large files that bring the
// total to about megabytes MB. Names are upper case, as unpacking restores
// them, so a restored tree compares with the original as it is.
std::vector<TreeFile> StressTree(int files, long long megabytes);

// Every regular file below a directory, by its path relative to it, with
// its bytes and modification time.
struct FileState {
  std::string bytes;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;
Snapshot TakeSnapshot(const std::string& root);
// Its bytes alone.
std::map<std::string, std::string> Contents(const Snapshot& snapshot);

// Everything below a directory, by its path relative to it, each entry
// described by what it is: "file " and its bytes (a file over 1 MiB by
// "file of N bytes": tests make those sparse), "directory", "link to " and
// its target, or "other". For seeing that nothing was written or changed.
std::map<std::string, std::string> Describe(const std::string& root);

// What a restored tree holds for comparing with the files packed: a
// regular file by its bytes alone, anything else but a directory as
// Describe shows it (so that a link or a device made there shows).
std::map<std::string, std::string> ReadTree(const std::string& root);

}  // namespace trees
