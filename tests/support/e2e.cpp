// Process running and file helpers for the end-to-end tests.
#include "e2e.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Runs programs for the tests and supplies the file and data helpers around them. Run feeds a
// program through pipes and returns when it has finished, while Background leaves it running, with
// its output in a log or on a pseudo-terminal. Background's waiting methods poll with short sleeps
// and share pid_, which is positive until the program is reaped, status_, which then holds its raw
// wait status, and output_, which collects the terminal's text. Run and both ways of starting in
// the background take their environment from BuildEnvironment, so the tester's locale does not
// change results.
extern char** environ;

namespace e2e {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/e2e.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code forms are used throughout because an exception must not leave a destructor.
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator descends into a directory only on the next increment, so the mode is opened up
    // before the walk has to read what is inside.
    if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Strings as the null-terminated pointer array that exec and spawn take.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
    // The pointers lead into strings_, so the object must outlive the spawn or exec call and
    // strings_ must not change after this. A copy would still point at the original's strings.
    for (auto& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  char** data() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Our environment without its locale, with LC_ALL=C unless extra sets a
// locale, and extra's entries over ours.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0) continue;
    env.push_back(entry);
  }
  bool sets_locale = false;
  for (const auto& entry : extra) {
    if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0) sets_locale = true;
  }
  // LC_ALL overrides LANG and the other LC_ variables, so adding it would cancel a locale given in
  // extra.
  if (!sets_locale) env.push_back("LC_ALL=C");
  for (const auto& entry : extra) {
    std::string name = entry.substr(0, entry.find('='));
    // Earlier entries of the same name go first, because a program may take either of two
    // duplicates. If extra itself holds A=1 and then A=2, only A=2 remains.
    std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
    env.push_back(entry);
  }
  return env;
}

}  // namespace

// Serves the child's input and both outputs from one poll loop, so that neither side waits for
// ever on a full pipe, then reaps it. Throws if the child cannot be started; a child that fails is
// reported only through the status.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe)) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // Runs after the dup2 actions, so the child keeps only 0, 1 and 2. If it kept the write end of
  // its own input, it would never see end of file there.
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  CStrings envp(BuildEnvironment(options.env));
  CStrings args(argv);

  pid_t pid;
  // posix_spawn returns the error number instead of setting errno, and it does not search PATH, so
  // argv[0] must be a path.
  int rc = posix_spawn(&pid, args.data()[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. While it held a write end of an output pipe, reading
  // that pipe would never report the end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  RunResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.input.empty()) {
    // With nothing to send, the child sees end of file on its input straight away.
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could stall here while the child itself is stalled on
    // output that nobody reads.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int open_outputs = 2;
  bool out_open = true, err_open = true;
  // Ends when both outputs are at end of file, which needs every holder of their write ends to be
  // gone. A grandchild that inherited them keeps this loop going after the child has ended.
  while (open_outputs > 0) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Closing after the last byte is what tells the child that its input is complete.
        if (w < 0 || written == options.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      bool is_out = fds[i].fd == out_pipe[0];
      if (r > 0) {
        (is_out ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      } else {
        (is_out ? out_open : err_open) = false;
        --open_outputs;
      }
    }
  }
  // The child may close its outputs without having read all of its input.
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell's convention: exit code 3 gives 3, and death by signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult Kelvor(const std::string& dir, std::vector<std::string> args,
                 std::vector<std::string> env) {
  args.insert(args.begin(), kKelvor);
  RunOptions options = InDir(dir);
  options.env = std::move(env);
  return Run(args, options);
}

std::string ToskStream(const std::string& data) {
  TempDir scratch;
  WriteFile(scratch / "in", data);
  RunResult r = Run({kTosk, "e", "in", "out"}, InDir(scratch.path()));
  // A failed expectation does not stop the function, so ReadFile below throws if tosk left no
  // output file.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return ReadFile(scratch / "out");
}

Background::~Background() {
  // pid_ is positive only for a program not yet reaped. The negative number addresses its whole
  // process group, so its children are killed too.
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void Background::Start(const std::vector<std::string>& argv, const std::string& cwd,
                       const std::string& log, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added, so a relative log path is resolved inside cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Both streams share one open file and its position, so they follow each other in the log
  // instead of overwriting one another.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Orphans of the group come to this process, so that KillGroup can reap
  // them and know that nothing of the run is left.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group numbered like its pid, which is what killing
  // -pid_ relies on. It also keeps those signals away from the test process.
  posix_spawnattr_setpgroup(&attributes, 0);
  CStrings envp(BuildEnvironment(env));
  CStrings args(argv);
  int rc = posix_spawn(&pid_, args.data()[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

void Background::StartOnTerminal(const std::vector<std::string>& argv, const std::string& cwd) {
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error(std::string("openpty failed: ") + std::strerror(errno));
  }
  // Built before the fork, so that the child needs no memory allocation between fork and execve.
  CStrings envp(BuildEnvironment({}));
  CStrings args(argv);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only a session leader without a terminal can take one as its controlling terminal. The new
    // session also makes the child a group leader, as killing by group requires.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master_);
    close(slave);
    // Leaves with _exit, so that the copied test process runs no exit handlers and flushes no
    // inherited buffers.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(args.data()[0], args.data(), envp.data());
    _exit(126);
  }
  close(slave);
  // The terminal's output is drained as the run goes on, so that it never
  // blocks on a full terminal buffer.
  fcntl(master_, F_SETFL, O_NONBLOCK);
}

bool Background::WaitForOutput(const std::string& text, int timeout_ms) {
  // Time is counted in sleeps, not by the clock, so the real wait can be longer than timeout_ms.
  // The search covers everything since the start, so text shown before the call matches at once.
  for (int waited = 0; waited < timeout_ms; waited += 2) {
    Drain();
    if (output_.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void Background::Send(const std::string& bytes) {
  // The terminal is non-blocking, so a full buffer shows up as a short or failed write and throws
  // instead of hanging the test.
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }
}

termios Background::TerminalMode() {
  termios mode{};
  // O_NOCTTY keeps the terminal from becoming the test process's own. If it cannot be opened, the
  // mode returned is all zeros.
  int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
  if (slave >= 0) {
    tcgetattr(slave, &mode);
    close(slave);
  }
  return mode;
}

bool Background::WaitForFile(const std::string& path, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; ++waited) {
    if (Exists(path)) return true;
    Drain();
    // Looks once more, because the program may have created the file and ended since the check
    // above.
    if (Reaped()) return Exists(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

namespace {

// Whether /proc/locks shows a flock on the file st describes: its line
// names the device (hex major:minor) and the inode, and the holder's pid.
bool FlockHeld(const struct stat& st, pid_t program) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string field, kind, pid, file;
    fields >> field;  // "1:"
    fields >> kind;
    if (kind == "->") continue;  // a waiter, not a holder
    // In a line such as "1: FLOCK ADVISORY WRITE 1234 08:01:5678 0 EOF" this skips ADVISORY and
    // WRITE, then takes 1234 as the pid and 08:01:5678 as the file.
    fields >> field >> field >> pid >> file;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long long inode = 0;
    if (kind != "FLOCK" ||
        std::sscanf(file.c_str(), "%x:%x:%llu", &dev_major, &dev_minor, &inode) != 3) {
      continue;
    }
    bool same_device = dev_major == major(st.st_dev) && dev_minor == minor(st.st_dev);
    // Some file systems show another device there; the holder then tells.
    if (inode == st.st_ino && (same_device || pid == std::to_string(program))) return true;
  }
  return false;
}

}  // namespace

bool Background::WaitForLock(const std::string& path, int timeout_ms) {
  const pid_t program = pid_;
  for (int waited = 0; waited < timeout_ms; ++waited) {
    struct stat st;
    // Looked up anew on each turn, since the file may not exist yet or may be replaced while
    // waiting.
    if (stat(path.c_str(), &st) == 0 && FlockHeld(st, program)) return true;
    Drain();
    // Unlike WaitForFile, an ended program means failure here.
    if (Reaped()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

int Background::OpenFifoForWriting(const std::string& path, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; ++waited) {
    // Without a reader this fails at once (ENXIO) rather than waiting.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      // Non-blocking mode was wanted only for the open; later writes should wait for the reader.
      // The caller has to close the descriptor.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    Drain();
    if (Reaped()) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

void Background::Signal(int signal_number) {
  // Reaches the program alone, not its group, so passing the stop on to its children is left to
  // the program.
  if (pid_ > 0) kill(pid_, signal_number);
}

bool Background::Running() {
  // May reap the program as a side effect; its status is kept for a later Wait.
  return pid_ > 0 && !Reaped();
}

int Background::KillGroup() {
  // Already reaped: the stored status is returned. Here and below it is the raw wait status, not
  // the decoded number that Wait gives.
  if (pid_ <= 0) return status_;
  kill(-pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Its children (a tosk run) were handed to this process when it died.
  int ignored;
  // Reaps the rest of the group until waitpid fails with something other than an interruption,
  // normally because no member is left.
  while (waitpid(-pid_, &ignored, 0) > 0 || errno == EINTR) {
  }
  pid_ = -1;
  status_ = status;
  return status;
}

int Background::Wait(int timeout_ms) {
  for (int waited = 0; pid_ > 0 && waited < timeout_ms; waited += 2) {
    Drain();
    if (Reaped()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Timed out: the program is still running and can be waited for again.
  if (pid_ > 0) return -1;
  // Picks up what was written between the last drain and the program's end.
  Drain();
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

bool Background::Reaped() {
  int status;
  // waitpid gives 0 while the program runs. A program reaped earlier also counts as reaped.
  if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return pid_ <= 0;
  // Cleared at once, because the system may give the number to another process, which a later kill
  // would then hit.
  pid_ = -1;
  status_ = status;
  return true;
}

void Background::Drain() {
  // A negative master_ means there is no terminal to read. Otherwise reading stops as soon as
  // nothing is waiting, since the descriptor is non-blocking.
  if (master_ < 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = read(master_, buffer, sizeof buffer)) > 0) output_.append(buffer, n);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is missing still exists.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list, the same as an empty one.
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, and tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size check comes first because the subtraction below would wrap round for a longer tail.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Without(const std::string& text, const std::string& part) {
  // An empty part is found everywhere without moving from forward, so the loop would never end.
  if (part.empty()) return text;
  std::string rest;
  std::size_t from = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, from)) {
    rest.append(text, from, at - from);
    // Goes on behind the removed part and does not look again at what has been joined: taking "ab"
    // from "aabb" leaves "ab".
    from = at + part.size();
  }
  return rest.append(text, from, std::string::npos);
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::string MakeData(DataKind kind, std::size_t size, std::uint32_t seed) {
  std::string data(size, '\0');
  // The generator can never leave 0, so 1 is added to make seed 0 start at 1. Unsigned arithmetic
  // wraps, so the same kind, size and seed give the same bytes on each run.
  std::uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  static const char* const kWords[] = {"the ",  "volume ",  "file ", "disk ", "of ", "and ",
                                       "data ", "packing ", "a ",    "set\n", "to ", "restore "};
  std::size_t i = 0;
  switch (kind) {
    case DataKind::Zeros:
      break;
    case DataKind::Random:
      for (auto& c : data) c = static_cast<char>(next() >> 24);
      break;
    case DataKind::Text:
      // The last word is cut off where size is reached.
      while (i < size) {
        const char* w = kWords[next() % 12];
        while (*w && i < size) data[i++] = *w++;
      }
      break;
    case DataKind::Binary:
      // Structured records with small integers and repeats, like an executable.
      while (i < size) {
        // One draw shapes a record of 4 to 15 bytes: zeros if v divides by 3, otherwise the low
        // six bits of each byte of v, repeated every four. With v = 0x01020304 the record is 8
        // bytes long: 4 3 2 1 4 3 2 1.
        std::uint32_t v = next();
        std::size_t n = 4 + v % 12;
        for (std::size_t k = 0; k < n && i < size; ++k)
          data[i++] = static_cast<char>((v % 3 == 0) ? 0 : (v >> (k % 4 * 8)) & 0x3F);
      }
      break;
    case DataKind::Runs:
      while (i < size) {
        // Values 0 to 3 in runs of 1 to 40 bytes; neighbouring runs may draw the same value and
        // merge into a longer one.
        char c = static_cast<char>(next() % 4);
        std::size_t n = 1 + next() % 40;
        for (std::size_t k = 0; k < n && i < size; ++k) data[i++] = c;
      }
      break;
  }
  return data;
}

}  // namespace e2e
