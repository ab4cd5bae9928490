// Writes a test tree and its packing script for the benchmarks:
//
//   gen_tree stress DIR FILES MEGABYTES   the stress tree (bench/stress.sh)
//   gen_tree bench DIR SMALL LARGE        the packing benchmark's tree
//
// DIR receives tree/app/... and LIST.TXT; the same arguments always give
// the same tree.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "trees.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: gen_tree stress DIR FILES MEGABYTES | bench DIR SMALL LARGE\n");
    return 1;
  }
  std::string profile = argv[1];
  int first = std::atoi(argv[3]);
  long long second = std::atoll(argv[4]);
  try {
    if (profile == "stress" && first > 6 && second >= 0) {
      trees::WriteTree(argv[2], trees::StressTree(first, second));
    } else if (profile == "bench" && first >= 0 && second >= 0) {
      trees::WriteTree(argv[2], trees::BenchTree(first, static_cast<int>(second)));
    } else {
      std::fprintf(stderr, "gen_tree: unknown profile or counts out of range\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_tree: %s\n", e.what());
    return 1;
  }
  return 0;
}
