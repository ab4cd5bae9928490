// The POSIX path entries of the platform table: listing a directory, making
// a new file without following a link, and what a path names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "posix_internal.h"

namespace {

bool ListDirectory(const char* path, void (*visit)(const char* name, void* context),
                   void* context) {
  DIR* dir = opendir(path);
  if (!dir) return false;
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      visit(entry->d_name, context);
    }
    errno = 0;
  }
  int error = errno;  // readdir ends with errno untouched unless it failed
  closedir(dir);
  errno = error;
  return error == 0;
}

int CreateNew(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool OutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

bool StatPath(const char* path, struct stat* st) {
  return stat(path, st) == 0;
}

}  // namespace

void SetPosixPathEntries() {
  platform.output_is_terminal = OutputIsTerminal;
  platform.stat_path = StatPath;
  platform.list_directory = ListDirectory;
  platform.create_new = CreateNew;
}
