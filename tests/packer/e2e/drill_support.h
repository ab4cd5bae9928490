// Helpers for the fault drills: the drills' source set written with its
// script, kelvor run over a whole set volume by volume, and a tiny tmpfs
// where the system lets us mount one. Trees, snapshots, volumes and
// background runs come from tests/support.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "test_volumes.h"
#include "trees.h"

namespace drill {

using e2e::Background;
using trees::Contents;
using trees::Snapshot;
using trees::TakeSnapshot;

// The drills' set (trees::DrillSet) below dir, with dir/LIST.TXT.
struct SourceSet {
  std::vector<std::string> names;  // stored names, with "/" separators
};

inline SourceSet MakeSources(const std::string& dir, int count, std::size_t size,
                             std::uint32_t seed = 7) {
  std::vector<trees::TreeFile> files = trees::DrillSet(count, size, seed);
  trees::WriteTree(dir, files);
  SourceSet set;
  for (const auto& file : files)
    set.names.push_back(file.path.substr(std::string("SRC/APP/").size()));
  return set;
}

// Runs kelvor over every volume in order in restore_dir; the status of the
// first run that fails, or 0.
inline int RestoreAll(const std::string& restore_dir, const std::string& volume_dir, int from = 0) {
  e2e::RunOptions options;
  options.cwd = restore_dir;
  for (int i = from; e2e::Exists(volume_dir + "/VOLARC." + std::to_string(i)); ++i) {
    e2e::RunResult r =
        e2e::Run({e2e::kKelvor, "d", volume_dir + "/VOLARC." + std::to_string(i), "/e"}, options);
    if (r.status != 0) {
      ADD_FAILURE() << "restoring VOLARC." << i << ": " << r.out;
      return r.status;
    }
  }
  return 0;
}

// A tmpfs of the given size mounted on a fresh directory, when the system
// lets this process mount one (root, or a user namespace that allows it);
// unmounted when done.
class TinyTmpfs {
 public:
  TinyTmpfs(const std::string& path, const std::string& size) : path_(path) {
    std::filesystem::create_directories(path);
    std::string options = "size=" + size + ",mode=0777";
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~TinyTmpfs() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  TinyTmpfs(const TinyTmpfs&) = delete;
  TinyTmpfs& operator=(const TinyTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Remounts it read-only; whether that worked.
  bool MakeReadOnly() {
    return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace drill
