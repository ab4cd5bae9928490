// The files of one run: opening with the checks the program makes before
// writing anything, and closing with every failure reported.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "dosname.h"
#include "stream.h"
#include "texts.h"

namespace {

struct stat source_stat;
// Why the last open refused its file, for the cause line: null for errno's
// text.
const char* open_cause = nullptr;
int open_error = 0;

// Remembers errno (or a cause of our own) and fails.
bool Refused(const char* cause = nullptr) {
  open_error = errno;
  open_cause = cause;
  return false;
}
// The destination is a regular file this run emptied: removed on failure.
bool destination_removable = false;
struct stat destination_stat;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int OpenForReading(const char* name) {
  int fd;
  do fd = open(name, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Empties an existing destination. One that is empty already only gets the
// times a truncation would give it: on ext4, truncating a file (even an
// empty one) makes its close wait for the data to reach the disk, and kelvor
// hands tosk an empty file for every file it restores.
bool EmptyExisting(int fd, const struct stat& st) {
  if (st.st_size != 0) return ftruncate(fd, 0) == 0;
  const timespec modified_now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)futimens(fd, modified_now);
  return true;
}

}  // namespace

int Fail(const char* name, const char* cause) {
  Print("??? %s\n", name);
  // The cause on standard error, so that standard output keeps its one line;
  // the program's own causes are code page 437 text, the system's ASCII.
  (void)std::fflush(stdout);
  (void)std::fprintf(stderr, "tosk: %s: %s\n", name, ConsoleText(cause).c_str());
  return EXIT_FAILED;
}

const char* OpenFailureCause() {
  return open_cause ? open_cause : std::strerror(open_error);
}

bool OpenSource(const char* name) {
  int fd = OpenForReading(name);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    char host_name[PATH_MAX];
    if (FindDosName(name, host_name, sizeof host_name)) fd = OpenForReading(host_name);
  }
  if (fd < 0) return Refused();
  if (fstat(fd, &source_stat) != 0) {
    Refused();
    close(fd);
    return false;
  }
  if (S_ISDIR(source_stat.st_mode)) {
    close(fd);
    errno = EISDIR;
    return Refused();
  }
  OpenInFd(fd);
  return true;
}

bool OpenDestination(const char* name) {
  // A new file is created empty: nothing to truncate. A file that did not
  // exist cannot be the source, so only an existing name is checked first.
  int fd;
  do fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  const bool created = fd >= 0;
  if (!created && errno == EEXIST) {
    struct stat st;
    if (stat(name, &st) == 0 && SameFile(st, source_stat)) return Refused(TextOf(Text::SameFile));
    // An existing name (or a link to one, followed as it always was):
    // opened without truncation, so that the check can be repeated on what
    // was really opened before any byte of it is lost.
    do fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return Refused();
  bool looked = fstat(fd, &destination_stat) == 0;
  if (!looked || SameFile(destination_stat, source_stat)) {
    Refused(looked ? TextOf(Text::SameFile) : nullptr);
    close(fd);
    return false;
  }
  if (S_ISREG(destination_stat.st_mode)) {
    if (!created && !EmptyExisting(fd, destination_stat)) {
      Refused();
      close(fd);
      return false;
    }
    destination_removable = true;
  }
  OpenOutFd(fd);
  return true;
}

int FinishRun(const char* destination, const char* shown_source, const char* shown_destination,
              bool out_of_memory) {
  bool read_ok = CloseIn();
  bool write_ok = CloseOut();
  if (read_ok && write_ok && !out_of_memory) return EXIT_DONE;
  // Remove what was half written, but only the file this run emptied.
  struct stat st;
  if (destination_removable && stat(destination, &st) == 0 && SameFile(st, destination_stat)) {
    unlink(destination);
  }
  if (out_of_memory) return Fail(shown_source, "out of memory");
  int error = read_ok ? outfile.error : infile.error;
  return Fail(read_ok ? shown_destination : shown_source,
              error ? std::strerror(error) : TextOf(Text::InputOutputError));
}
