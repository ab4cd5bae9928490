// Carrying out the packer's commands without a shell: tosk as a child with
// an argument vector, copy and del in-process. A name is only ever an
// argument, so nothing in it can change what runs.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos_names.h"
#include "format/names.h"
#include "platform.h"
#include "posix_internal.h"
#include "spawn.h"

namespace {

constexpr std::size_t COMMAND_COPY_BUF_SIZE = 65536;

// posix_spawn reports an exec that fails in the child as this status.
constexpr int EXIT_EXEC_FAILED = 127;

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string OwnDirectory() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  std::string_view directory = HostDirectoryPart(path);
  if (directory.empty()) return {};
  directory.remove_suffix(1);  // its "/"
  return std::string(directory);
}

CommandStatus RunTosk(const Command& command, CommandFailure& failure) {
  const std::string& program = ToskProgram();
  if (program.empty()) return CommandStatus::CannotStart;

  char tosk_name[] = "tosk";
  // The code, --best, the two files, the two shown names and the end.
  char* argv[8] = {tosk_name, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  int argc = 1;
  for (const char* arg : command.args) {
    if (arg) argv[argc++] = const_cast<char*>(arg);
  }
  // The file kelvor opened and checked is the one tosk reads: the source
  // argument (the one before the destination) names the descriptor.
  char source_path[] = "/dev/fd/3";
  static_assert(CHILD_PASSED_FD == 3);
  int pass_fd = command.pass_fd;
  if (command.source_fd >= 0 && argc >= 3 && platform.descriptor_paths()) {
    pass_fd = command.source_fd;
    argv[argc - 2] = source_path;
  }
  // After the source and the destination, which end the arguments, and
  // always both, so that tosk never takes one for the text it writes
  // before the stream.
  std::string show_source, show_destination;
  if (argc >= 4 && (command.show_source || command.show_destination)) {
    show_source = std::string("--show-source=") +
                  (command.show_source ? command.show_source : argv[argc - 2]);
    show_destination = std::string("--show-destination=") +
                       (command.show_destination ? command.show_destination : argv[argc - 1]);
    argv[argc++] = show_source.data();
    argv[argc++] = show_destination.data();
  }

  // The child writes to the same console; what we printed must come first.
  (void)std::fflush(nullptr);
  int status = 0;
  switch (SpawnAndWait(program.c_str(), argv, &status, pass_fd, CHILD_PASSED_FD)) {
    case ChildEnd::Waited:
      break;
    case ChildEnd::NotStarted:
      ForgetToskProgram();
      return CommandStatus::CannotStart;
    case ChildEnd::Lost:
      return CommandStatus::Failed;
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return CommandStatus::Done;
    if (WEXITSTATUS(status) == EXIT_EXEC_FAILED) {
      ForgetToskProgram();
      return CommandStatus::CannotStart;
    }
    failure.exit_status = WEXITSTATUS(status);
    return CommandStatus::Failed;
  }
  if (WIFSIGNALED(status)) failure.signal = WTERMSIG(status);
  return CommandStatus::Failed;
}

// Notes which file of a copy failed, and why.
void NoteCopyFailure(CommandFailure& failure, const char* file, bool writing) {
  failure.file = file;
  failure.writing = writing;
  failure.error = errno;
}

// A byte-exact copy; on any error the partial destination is removed. With
// source_fd the bytes come from that descriptor (from its start), source
// only naming it.
CommandStatus CopyFile(const char* source, const char* destination, int source_fd,
                       CommandFailure& failure) {
  if (!source || !destination) return CommandStatus::Failed;
  // Packing checked that each item is a regular file; one swapped for a
  // device since (/dev/zero) would fill the disk, and a FIFO would wait.
  int in = -1;
  if (source_fd >= 0) {
    in = platform.duplicate(source_fd);
    if (in >= 0 && !platform.seek(in, 0)) {
      const int error = errno;
      platform.close(in);
      in = -1;
      errno = error;
    }
  } else {
    in = OpenByDosName(source, OpenHow::Source);
  }
  if (in < 0) {
    NoteCopyFailure(failure, source, false);
    failure.not_regular = errno == EISDIR || errno == EINVAL;
    return CommandStatus::Failed;
  }
  // Made new: truncating a file (even an empty one) makes its close wait
  // for the disk on some file systems, and the work file has just been
  // removed. Whatever holds the name again is removed, never written
  // through: a link planted there would take the copy where it leads.
  int out = platform.create_excl_at(WORKING_DIRECTORY, destination, 0666);
  if (out < 0 && errno == EEXIST && (RemoveByDosName(destination) || errno == ENOENT)) {
    out = platform.create_excl_at(WORKING_DIRECTORY, destination, 0666);
  }
  if (out < 0) {
    NoteCopyFailure(failure, destination, true);
    platform.close(in);
    return CommandStatus::Failed;
  }
  std::vector<unsigned char> buffer(COMMAND_COPY_BUF_SIZE);
  bool ok = true;
  for (;;) {
    ssize_t n = platform.read(in, buffer.data(), buffer.size());
    if (n < 0) {
      NoteCopyFailure(failure, source, false);
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!platform.write(out, buffer.data(), static_cast<std::size_t>(n))) {
      NoteCopyFailure(failure, destination, true);
      ok = false;
      break;
    }
  }
  platform.close(in);
  if (!platform.close(out) && ok) {
    NoteCopyFailure(failure, destination, true);
    ok = false;
  }
  if (!ok) {
    RemoveByDosName(destination);
    return CommandStatus::Failed;
  }
  return CommandStatus::Done;
}

// Removing a file that is not there is no failure: the aim is its absence.
CommandStatus DeleteFile(const char* name, CommandFailure& failure) {
  if (!name) return CommandStatus::Failed;
  if (RemoveByDosName(name) || errno == ENOENT) {
    return CommandStatus::Done;
  }
  failure.file = name;
  failure.removing = true;
  failure.error = errno;
  return CommandStatus::Failed;
}

}  // namespace

std::string LocateTosk() {
  std::string own = OwnDirectory();
  if (!own.empty()) {
    own += "/tosk";
    if (IsExecutableFile(own)) return own;
  }
  const char* path = std::getenv("PATH");
  if (!path) return {};
  // An empty PATH entry means the current directory.
  for (const char* start = path;;) {
    const char* end = std::strchr(start, ':');
    std::size_t length = end ? static_cast<std::size_t>(end - start) : std::strlen(start);
    std::string candidate = length ? std::string(start, length) : std::string(1, '.');
    candidate += "/tosk";
    if (IsExecutableFile(candidate)) return candidate;
    if (!end) break;
    start = end + 1;
  }
  return {};
}

std::string CommandText(const Command& command) {
  std::string text = command.verb ? command.verb : "";
  for (const char* arg : command.args) {
    if (arg) text += std::string(" ") + arg;
  }
  return text;
}

CommandResult PosixRunCommand(const Command& command) {
  CommandResult result;
  std::string verb = command.verb ? command.verb : "";
  if (verb == "tosk") {
    result.status = RunTosk(command, result.failure);
  } else if (verb == "copy") {
    result.status = CopyFile(command.args[0], command.args[1], command.source_fd, result.failure);
  } else if (verb == "del") {
    result.status = DeleteFile(command.args[0], result.failure);
  } else {
    result.status = CommandStatus::CannotStart;
  }
  return result;
}
