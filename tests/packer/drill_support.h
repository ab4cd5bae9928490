// Helpers for the fault drills: a set of source files with their script, a
// snapshot of a tree (bytes and modification times) to prove that nothing
// was touched, a volume parser that checks a volume holds whole entries,
// kelvor started in the background (to be killed, or driven through a
// pseudo-terminal), and a tiny tmpfs where the system lets us mount one.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

extern char** environ;

namespace drill {

// Every regular file below a directory: its bytes and modification time.
struct FileState {
  std::string bytes;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;

inline Snapshot TakeSnapshot(const std::string& root) {
  Snapshot snapshot;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    struct stat st;
    if (stat(e.path().c_str(), &st) != 0) continue;
    snapshot[std::filesystem::relative(e.path(), root).string()] = {
        e2e::ReadFile(e.path()), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
  }
  return snapshot;
}

// Contents only, for comparing a restored tree with the originals.
inline std::map<std::string, std::string> Contents(const Snapshot& snapshot) {
  std::map<std::string, std::string> contents;
  for (const auto& [name, state] : snapshot) contents[name] = state.bytes;
  return contents;
}

// Source files below dir/SRC/APP, listed in dir/LIST.TXT as SRC/APP/NAME so
// that they are stored as NAME (upper case, as unpacking writes names). Kinds
// rotate through text, records, noise and runs; every fourth file is stored
// unchanged ("!"), and every fifth sits in a subdirectory.
struct SourceSet {
  std::vector<std::string> names;  // stored names, with "/" separators
};

inline SourceSet MakeSources(const std::string& dir, int count, std::size_t size,
                             std::uint32_t seed = 7) {
  static const e2e::DataKind kinds[] = {e2e::DataKind::Text, e2e::DataKind::Binary,
                                        e2e::DataKind::Random, e2e::DataKind::Runs};
  SourceSet set;
  std::string script;
  std::filesystem::create_directories(dir + "/SRC/APP/SUB");
  for (int i = 0; i < count; ++i) {
    std::string name = (i % 5 == 4 ? "SUB/F" : "F") + std::to_string(i) + ".DAT";
    // Sizes vary around the given one, so that splits fall everywhere.
    std::size_t n = size / 2 + (static_cast<std::size_t>(i) * 7919 % (size + 1));
    e2e::WriteFile(dir + "/SRC/APP/" + name, e2e::MakeData(kinds[i % 4], n, seed + i));
    set.names.push_back(name);
    script += "SRC/APP/" + name + (i % 4 == 2 ? "!" : "") + "\n";
  }
  e2e::WriteFile(dir + "/LIST.TXT", script);
  return set;
}

// A volume's entries, read without trusting it: whole tells whether the
// volume ends exactly after its last entry.
struct Entry {
  std::uint16_t flags = 0;
  std::string name;
  std::string data;
};
struct Parsed {
  std::vector<Entry> entries;
  bool whole = true;
};

inline Parsed ParseVolume(const std::string& bytes) {
  Parsed parsed;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 2) return parsed.whole = false, parsed;
    unsigned word =
        static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
    std::size_t name_field = word & 0x3FFF;
    at += 2;
    if (name_field < 2 || bytes.size() - at < name_field + 4) return parsed.whole = false, parsed;
    Entry entry;
    entry.flags = static_cast<std::uint16_t>(word & 0xC000);
    entry.name = bytes.substr(at, name_field - 1);
    at += name_field;
    std::uint32_t length = 0;
    for (int k = 3; k >= 0; --k) length = length << 8 | static_cast<unsigned char>(bytes[at + k]);
    at += 4;
    if (length > bytes.size() - at) return parsed.whole = false, parsed;
    entry.data = bytes.substr(at, length);
    at += length;
    parsed.entries.push_back(entry);
  }
  return parsed;
}

// The volumes base.0, base.1, ... that exist in dir, in order, as bytes.
inline std::vector<std::string> ReadVolumes(const std::string& dir, const std::string& base) {
  std::vector<std::string> volumes;
  for (int i = 0; e2e::Exists(dir + "/" + base + "." + std::to_string(i)); ++i) {
    volumes.push_back(e2e::ReadFile(dir + "/" + base + "." + std::to_string(i)));
  }
  return volumes;
}

// Names in dir that look like volumes of base (base.N), however many.
inline int CountVolumes(const std::string& dir, const std::string& base) {
  int count = 0;
  for (const auto& name : e2e::ListDir(dir)) {
    if (name.rfind(base + ".", 0) == 0) ++count;
  }
  return count;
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

// kelvor (or another program) started in the background in its own process
// group, standard output into a log file, or onto a pseudo-terminal.
class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Output goes to log (a path); standard input is /dev/null.
  void Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Orphans of the group come to this process, so that KillGroup can
    // reap them and know that nothing of the run is left.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> env = Environment();
    std::vector<char*> args, envp;
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(rc, 0) << std::strerror(rc);
  }

  // On the slave side of a fresh pseudo-terminal that is its controlling
  // terminal, as at a console; the test reads and writes the master side.
  void StartOnTerminal(const std::vector<std::string>& argv, const std::string& cwd) {
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    std::vector<std::string> env = Environment();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master_);
      close(slave);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<std::string> argv_copy = argv;
      std::vector<char*> args, envp;
      for (auto& a : argv_copy) args.push_back(a.data());
      args.push_back(nullptr);
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(args[0], args.data(), envp.data());
      _exit(126);
    }
    close(slave);
    // The terminal's output is drained as the run goes on, so that it never
    // blocks on a full terminal buffer.
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }

  // Collects terminal output until it holds text or the time runs out.
  bool WaitForOutput(const std::string& text, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 2) {
      Drain();
      if (output_.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The terminal's current mode, as a program that ran on it left it.
  termios TerminalMode() {
    termios mode{};
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
      tcgetattr(slave, &mode);
      close(slave);
    }
    return mode;
  }

  // Waits until path exists or the program ends; whether it exists.
  bool WaitForFile(const std::string& path, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; ++waited) {
      if (e2e::Exists(path)) return true;
      Drain();
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        pid_ = -1;
        return e2e::Exists(path);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Kills the whole process group at once, as a power cut or a closed
  // session would, and waits for the program; its wait status.
  int KillGroup() {
    if (pid_ <= 0) return status_;
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Its children (a tosk run) were handed to this process when it died.
    int ignored;
    while (waitpid(-pid_, &ignored, 0) > 0 || errno == EINTR) {
    }
    pid_ = -1;
    status_ = status;
    return status;
  }

  // The exit status within the time given; -1 when it did not end.
  int Wait(int timeout_ms = 60000) {
    if (pid_ <= 0) return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    for (int waited = 0; waited < timeout_ms; waited += 2) {
      Drain();
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = status;
        Drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }

  const std::string& output() const { return output_; }

 private:
  static std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back("LC_ALL=C");
    return env;
  }

  void Drain() {
    if (master_ < 0) return;
    char buffer[4096];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof buffer)) > 0) output_.append(buffer, n);
  }

  pid_t pid_ = -1;
  int status_ = 0;
  int master_ = -1;
  std::string output_;
};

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
