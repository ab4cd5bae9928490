// kelvor's own files, created and opened safely; see own_files.h.
#include "restore/own_files.h"

#include <cerrno>

#include "platform/platform.h"

int CreateOwnFile(const Platform& platform, const char* name, int* stop_slot) {
  // Removing first breaks a hard link or a symbolic link instead of writing
  // through it; the exclusive create then refuses whatever appears in between.
  if (!platform.unlink_at(WORKING_DIRECTORY, name, false) && errno != ENOENT) return -1;
  if (stop_slot) return CreateNewRemovedOnStop(name, stop_slot);
  return platform.create_excl_at(WORKING_DIRECTORY, name, 0666);
}

namespace {

// The open file when it is a regular one, with no other name when
// single_link is set; else closed, -1 with errno set.
int KeepIfRegular(const Platform& platform, int fd, bool single_link) {
  if (fd < 0) return -1;
  FileInfo st;
  if (!platform.stat_fd(fd, &st)) {
    int error = errno;
    platform.close(fd);
    errno = error;
    return -1;
  }
  int refusal = 0;
  if (st.kind != FileKind::Regular) {
    refusal = st.kind == FileKind::Directory ? EISDIR : EINVAL;
  } else if (single_link && st.links > 1) {
    refusal = EMLINK;
  }
  if (refusal != 0) {
    platform.close(fd);
    errno = refusal;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenRegularAt(const Platform& platform, int dir_fd, const char* name) {
  return KeepIfRegular(platform, platform.open_at(dir_fd, name, OpenHow::ReadNoFollow), false);
}

int OpenRegularForUpdateAt(const Platform& platform, int dir_fd, const char* name) {
  return KeepIfRegular(platform, platform.open_at(dir_fd, name, OpenHow::UpdateNoFollow), true);
}

int OpenOwnFile(const Platform& platform, const char* name) {
  return OpenRegularAt(platform, WORKING_DIRECTORY, name);
}

bool RenameOwnFile(const Platform& platform, const char* from, const char* to) {
  return platform.rename_at(WORKING_DIRECTORY, from, WORKING_DIRECTORY, to);
}

bool RemoveOwnFile(const Platform& platform, const char* name) {
  return platform.unlink_at(WORKING_DIRECTORY, name, false) || errno == ENOENT;
}
