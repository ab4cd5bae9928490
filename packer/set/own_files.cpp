// kelvor's own files, created and opened safely; see own_files.h.
#include "set/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"

int CreateOwnFile(const char* name) {
  // Removing first breaks a hard link or a symbolic link instead of writing
  // through it; O_EXCL then refuses whatever appears in between.
  if (!platform.unlink_at(AT_FDCWD, name, false) && errno != ENOENT) return -1;
  return platform.create_excl_at(AT_FDCWD, name, 0666);
}

int OpenRegularAt(int dir_fd, const char* name) {
  int fd = platform.open_read_at(dir_fd, name);
  if (fd < 0) return -1;
  struct stat st;
  if (!platform.stat_fd(fd, &st)) {
    int error = errno;
    platform.close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    platform.close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  return fd;
}

int OpenOwnFile(const char* name) {
  return OpenRegularAt(AT_FDCWD, name);
}

bool RenameOwnFile(const char* from, const char* to) {
  return platform.rename_at(AT_FDCWD, from, AT_FDCWD, to);
}

bool RemoveOwnFile(const char* name) {
  return platform.unlink_at(AT_FDCWD, name, false) || errno == ENOENT;
}
