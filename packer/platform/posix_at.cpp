// The directory-relative entries of the POSIX platform table: below a
// target every call names one component of an open directory and refuses to
// follow a link, so that what is written below a target stays below it;
// relative to the working directory a name may be a whole path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform.h"
#include "posix_internal.h"

static_assert(PlatformHandles::Number(WORKING_DIRECTORY) == AT_FDCWD);

namespace {

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISLNK(mode)) return FileKind::SymbolicLink;
  return FileKind::Other;
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.kind = KindOf(st.st_mode);
  info.size = static_cast<long long>(st.st_size);
  info.device = static_cast<unsigned long long>(st.st_dev);
  info.inode = static_cast<unsigned long long>(st.st_ino);
  info.permissions = static_cast<unsigned>(st.st_mode & 07777);
  info.links = static_cast<unsigned long long>(st.st_nlink);
  info.modified_seconds = static_cast<long long>(st.st_mtim.tv_sec);
  info.modified_nanoseconds = static_cast<long>(st.st_mtim.tv_nsec);
  return info;
}

int OpenDirAt(int dirfd, const char* name) {
  return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool StatAt(int dirfd, const char* name, FileInfo* info, Links links) {
  struct stat st;
  if (fstatat(dirfd, name, &st, links == Links::Followed ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  *info = InfoOf(st);
  return true;
}

bool MakeDirAt(int dirfd, const char* name) {
  return mkdirat(dirfd, name, 0777) == 0;
}

bool UnlinkAt(int dirfd, const char* name, bool directory) {
  return unlinkat(dirfd, name, directory ? AT_REMOVEDIR : 0) == 0;
}

int CreateExclAt(int dirfd, const char* name, unsigned permissions) {
  return openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(permissions));
}

// Opened without waiting, then kept only when it is a regular file.
int OpenSource(int dirfd, const char* name, int extra_flags) {
  int fd = openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  // Reads then wait as for any file.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// O_NONBLOCK in the NoFollow ways so that a FIFO planted under the name
// cannot stall the run; on a regular file it changes nothing.
int OpenAt(int dirfd, const char* name, OpenHow how) {
  switch (how) {
    case OpenHow::Read:
      return openat(dirfd, name, O_RDONLY | O_CLOEXEC);
    case OpenHow::Source:
      return OpenSource(dirfd, name, 0);
    case OpenHow::CreateOrTruncate:
      return openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    case OpenHow::ReadNoFollow:
      return openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    case OpenHow::UpdateNoFollow:
      return openat(dirfd, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    case OpenHow::SourceNoFollow:
      return OpenSource(dirfd, name, O_NOFOLLOW);
    case OpenHow::Directory:
      return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  errno = EINVAL;
  return -1;
}

bool RenameAt(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  return renameat(from_dirfd, from, to_dirfd, to) == 0;
}

bool RenameNewAt(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  return renameat2(from_dirfd, from, to_dirfd, to, RENAME_NOREPLACE) == 0;
}

// Reads through a fresh descriptor of the directory: closedir closes the one
// it was given, and a dup of dirfd would share the caller's read position.
bool ListDir(int dirfd, const char* name, void (*visit)(const char* name, void* context),
             void* context) {
  int copy = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return false;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    int saved = errno;
    close(copy);
    errno = saved;
    return false;
  }
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      visit(entry->d_name, context);
    }
    errno = 0;
  }
  int saved = errno;  // readdir ends with errno untouched, or set on an error
  closedir(dir);
  errno = saved;
  return saved == 0;
}

bool LockFile(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int Duplicate(int fd) {
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// A bare chroot may lack /dev/fd; then a child is given paths.
bool DescriptorPaths() {
  struct stat st;
  return stat("/dev/fd/", &st) == 0 && S_ISDIR(st.st_mode);
}

bool StatFd(int fd, FileInfo* info) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *info = InfoOf(st);
  return true;
}

}  // namespace

// The entries take and give handles; the calls above the descriptors in
// them.
void SetPosixAtEntries(Platform& table) {
  using H = PlatformHandles;
  table.open_dir_at = [](FileHandle dir, const char* name) {
    return H::Of(OpenDirAt(H::Number(dir), name));
  };
  table.stat_at = [](FileHandle dir, const char* name, FileInfo* info, Links links) {
    return StatAt(H::Number(dir), name, info, links);
  };
  table.make_dir_at = [](FileHandle dir, const char* name) {
    return MakeDirAt(H::Number(dir), name);
  };
  table.unlink_at = [](FileHandle dir, const char* name, bool directory) {
    return UnlinkAt(H::Number(dir), name, directory);
  };
  table.create_excl_at = [](FileHandle dir, const char* name, unsigned permissions) {
    return H::Of(CreateExclAt(H::Number(dir), name, permissions));
  };
  table.open_at = [](FileHandle dir, const char* name, OpenHow how) {
    return H::Of(OpenAt(H::Number(dir), name, how));
  };
  table.rename_at = [](FileHandle from_dir, const char* from, FileHandle to_dir, const char* to) {
    return RenameAt(H::Number(from_dir), from, H::Number(to_dir), to);
  };
  table.rename_new_at = [](FileHandle from_dir, const char* from, FileHandle to_dir,
                           const char* to) {
    return RenameNewAt(H::Number(from_dir), from, H::Number(to_dir), to);
  };
  table.list_dir = [](FileHandle dir, const char* name,
                      void (*visit)(const char* name, void* context),
                      void* context) { return ListDir(H::Number(dir), name, visit, context); };
  table.lock_file = [](FileHandle file) { return LockFile(H::Number(file)); };
  table.duplicate = [](FileHandle file) { return H::Of(Duplicate(H::Number(file))); };
  table.descriptor_paths = DescriptorPaths;
  table.stat_fd = [](FileHandle file, FileInfo* info) { return StatFd(H::Number(file), info); };
}
