// Running a Debian tool without a shell: posix_spawnp with an argument
// vector, its standard error (and, when asked, its standard output) read
// through pipes while it runs, then its end told apart: an exit status, a
// signal, or a program that could not be started at all.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "posix_internal.h"
#include "posix_tool.h"

extern char** environ;

namespace {

constexpr std::size_t TOOL_READ_CHUNK = 4096;

// A descriptor closed when the holder goes out of scope.
class Fd {
 public:
  Fd() = default;
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int& operator*() { return fd_; }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Reads what a pipe holds now into text, keeping at most limit bytes;
// false at its end or on an error.
bool Drain(int fd, std::string& text, std::size_t limit) {
  char chunk[TOOL_READ_CHUNK];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  std::size_t room = text.size() < limit ? limit - text.size() : 0;
  text.append(chunk, static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room);
  return true;
}

// Reads both pipes until the child has closed them, so that a tool never
// blocks on a full pipe while we wait for it.
void ReadUntilClosed(int out_pipe, int err_pipe, ToolResult& result) {
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_pipe >= 0) fds[count++] = {out_pipe, POLLIN, 0};
    if (err_pipe >= 0) fds[count++] = {err_pipe, POLLIN, 0};
    if (count == 0) return;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      bool is_out = fds[i].fd == out_pipe;
      bool open = is_out ? Drain(out_pipe, result.output, TOOL_OUTPUT_MAX)
                         : Drain(err_pipe, result.complaint, TOOL_COMPLAINT_MAX);
      if (!open) (is_out ? out_pipe : err_pipe) = -1;
    }
  }
}

ToolResult CannotStart(int error) {
  ToolResult result;
  result.outcome = error == ENOENT ? ToolOutcome::NotFound : ToolOutcome::CannotStart;
  result.code = error;
  result.error = Error(KindOfNumber(error), error);
  return result;
}

}  // namespace

ToolResult PosixRunTool(const ToolCall& call) {
  if (!call.argv || !call.argv[0]) return CannotStart(EINVAL);

  Fd null_in, out_read, out_write, err_read, err_write;
  int child_in = call.stdin_fd;
  if (child_in < 0) {
    *null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in.get() < 0) return CannotStart(errno);
    child_in = null_in.get();
  }
  int child_out = call.stdout_fd;
  if (child_out < 0) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return CannotStart(errno);
    *out_read = ends[0];
    *out_write = ends[1];
    child_out = ends[1];
  }
  int err_ends[2];
  if (pipe2(err_ends, O_CLOEXEC) != 0) return CannotStart(errno);
  *err_read = err_ends[0];
  *err_write = err_ends[1];

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return CannotStart(ENOMEM);
  posix_spawn_file_actions_adddup2(&actions, child_in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, child_out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  // After the standard ones, so that one of them that was our descriptor 3
  // is already copied. A dup2 onto the same number clears close-on-exec too
  // (glibc 2.29 on).
  if (call.pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, call.pass_fd, CHILD_PASSED_FD);

  // What we printed must come before anything the tool prints.
  (void)std::fflush(nullptr);
  pid_t pid;
  char* const* argv = const_cast<char* const*>(call.argv);
  char* const* envp = call.envp ? const_cast<char* const*>(call.envp) : environ;
  int spawn_error;
  {
    // A stop signal between the start and the note of the child would end
    // the run and leave the tool running: the signals wait meanwhile on
    // this thread, and the tool starts with them let through.
    posix_spawnattr_t settings;
    if (posix_spawnattr_init(&settings) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return CannotStart(ENOMEM);
    }
    StopSignalsHeld held;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&mask, signal_number);
    spawn_error = posix_spawnattr_setsigmask(&settings, &mask);
    if (spawn_error == 0) spawn_error = posix_spawnattr_setflags(&settings, POSIX_SPAWN_SETSIGMASK);
    if (spawn_error == 0) {
      spawn_error = posix_spawnp(&pid, call.argv[0], &actions, &settings, argv, envp);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&settings);
    if (spawn_error != 0) return CannotStart(spawn_error);
    // A stop signal ends the tool before the image it writes is removed.
    SetChildEndedOnStop(pid);
  }

  // Our copies of the write ends must go, or the pipes never reach their end.
  out_write.Reset();
  err_write.Reset();
  null_in.Reset();

  ToolResult result;
  ReadUntilClosed(out_read.get(), err_read.get(), result);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      SetChildEndedOnStop(0);
      result.outcome = ToolOutcome::CannotStart;
      result.code = errno;
      result.error = PosixLastError();
      return result;
    }
  }
  SetChildEndedOnStop(0);
  if (WIFEXITED(status)) {
    result.outcome = ToolOutcome::Exited;
    result.code = WEXITSTATUS(status);
  } else {
    result.outcome = ToolOutcome::Signalled;
    result.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}
