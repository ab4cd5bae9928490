// Comparing an open directory with a path; see same_directory.h.
#include "set/same_directory.h"

#include "platform/platform.h"

std::optional<bool> IsDirectoryAt(const Platform& platform, int dir_fd, const char* path) {
  FileInfo open_one, named_one;
  if (!platform.stat_fd(dir_fd, &open_one) ||
      !platform.stat_at(WORKING_DIRECTORY, path, &named_one, Links::Followed)) {
    // Kept apart from false, since RunGuard::IsCurrentDirectory turns no answer into true and then
    // takes no second lock.
    return std::nullopt;
  }
  // An inode number is unique only within its device, so neither comparison is enough alone.
  return open_one.device == named_one.device && open_one.inode == named_one.inode;
}

std::optional<bool> IsDirectoryAt(int dir_fd, const char* path) {
  return IsDirectoryAt(platform, dir_fd, path);
}
