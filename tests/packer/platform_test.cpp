// The POSIX platform layer: running tosk without a shell, the in-process
// copy and del, DOS names resolved ignoring case, the code page 437 console
// and the keyboard poll through a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"
#include "in_process.h"
#include "platform/dos_names.h"
#include "platform/platform.h"

extern char** environ;

namespace {

// Runs each case in a fresh directory that is also the current one, with
// PATH pointing at that directory only (for a fake tosk).
class PlatformTest : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    setenv("PATH", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    InProcessTest::TearDown();
  }

  // A fake tosk that writes its arguments, one per line, to "args" and then
  // runs the given shell lines.
  void WriteFakeTosk(const std::string& then = "") {
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                         dir_.path() + "/args\"\n" + then + "\n";
    e2e::WriteFile(dir_ / "tosk", script);
    ASSERT_EQ(chmod((dir_ / "tosk").c_str(), 0755), 0);
  }

  std::vector<std::string> ArgsSeen() {
    std::vector<std::string> lines;
    std::string text = e2e::ReadFile(dir_ / "args");
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  std::string old_path_;
};

TEST(CommandText, WrittenAsThePackerWritesIt) {
  struct Case {
    Command command;
    const char* text;
  } cases[] = {
      {{"tosk", {"e", "C:\\APP\\DATA\\MAP.DAT", "_"}}, "tosk e C:\\APP\\DATA\\MAP.DAT _"},
      {{"tosk", {"d", "_", "DATA\\MAP.DAT"}}, "tosk d _ DATA\\MAP.DAT"},
      {{"copy", {"SETUP.EXE", "_", nullptr}}, "copy SETUP.EXE _"},
      {{"del", {"_", nullptr, nullptr}}, "del _"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandText(c.command), c.text);
}

// A hold inside another (a temporary made inside a restore's batch) leaves
// the stop signals held until the outer one ends, then as they were.
TEST(StopSignalsHeldTest, AnInnerHoldLetsNothingInBeforeTheOuterEnds) {
  auto term_blocked = [] {
    sigset_t mask;
    EXPECT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    return sigismember(&mask, SIGTERM) == 1;
  };
  ASSERT_FALSE(term_blocked());
  {
    StopSignalsHeld outer;
    {
      StopSignalsHeld inner;
      EXPECT_TRUE(term_blocked());
    }
    EXPECT_TRUE(term_blocked());
  }
  EXPECT_FALSE(term_blocked());
}

TEST_F(PlatformTest, ToskGetsEveryNameAsOneArgument) {
  WriteFakeTosk();
  const char* names[] = {"with space.dat", "quote\"d'name", "a;rm -rf x",  "$(touch pwned)",
                         "-leading",       "`id`&|<>*?",    "back\\slash", "new\nline"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Command command = {"tosk", {"e", name, "_"}};
    ASSERT_EQ(platform.run_command(command).status, CommandStatus::Done);
    // A name with a line feed shows as two lines; everything else is one.
    std::string joined;
    std::vector<std::string> seen = ArgsSeen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "e");
    EXPECT_EQ(seen.back(), "_");
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) joined += (i > 1 ? "\n" : "") + seen[i];
    EXPECT_EQ(joined, name);
  }
  EXPECT_FALSE(e2e::Exists(dir_ / "pwned"));
}

// The result tells how tosk ended: its status or its signal, with nothing
// left over from the command before.
TEST_F(PlatformTest, ToskOutcomes) {
  struct Case {
    const char* then;  // what the fake tosk does after recording its arguments
    CommandStatus status;
    int exit_status;  // recorded in the result
    int signal;
  } cases[] = {
      {"exit 3", CommandStatus::Failed, 3, 0},
      {"exit 0", CommandStatus::Done, -1, 0},
      {"exit 1", CommandStatus::Failed, 1, 0},
      {"kill -KILL $$", CommandStatus::Failed, -1, 9},
      {"kill -SEGV $$", CommandStatus::Failed, -1, 11},
      {"exit 0", CommandStatus::Done, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    WriteFakeTosk(c.then);
    Command command = {"tosk", {"d", "_", "OUT"}};
    CommandResult result = platform.run_command(command);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.failure.exit_status, c.exit_status);
    EXPECT_EQ(result.failure.signal, c.signal);
    EXPECT_EQ(result.failure.file, nullptr);
  }
}

TEST_F(PlatformTest, ToskThatCannotStart) {
  Command command = {"tosk", {"e", "x", "_"}};
  // None on PATH (and none beside the test program).
  EXPECT_EQ(LocateTosk(), "");
  EXPECT_EQ(platform.run_command(command).status, CommandStatus::CannotStart);
  // Present but not executable: not taken.
  e2e::WriteFile(dir_ / "tosk", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(platform.run_command(command).status, CommandStatus::CannotStart);
  // Executable, but its interpreter is missing: the exec fails in the child.
  e2e::WriteFile(dir_ / "tosk", "#!/nonexistent/shell\nexit 0\n");
  ASSERT_EQ(chmod((dir_ / "tosk").c_str(), 0755), 0);
  EXPECT_EQ(LocateTosk(), dir_ / "tosk");
  EXPECT_EQ(platform.run_command(command).status, CommandStatus::CannotStart);
}

// tosk is started with fewer signal calls than a plain posix_spawn makes,
// yet it must start just the same: what kelvor's caller ignores stays
// ignored, and a signal kelvor handles is back at its default.
TEST_F(PlatformTest, ToskStartsWithTheSignalsOfAPlainSpawn) {
  const std::string seen = dir_ / "signals";
  // Shell builtins only: PATH holds nothing but the fake tosk. The blocked,
  // ignored and caught masks only: SigQ counts the signals queued for the
  // whole user at that moment, which other processes change.
  WriteFakeTosk(
      "while read -r line; do case $line in SigBlk*|SigIgn*|SigCgt*) echo \"$line\";; esac; "
      "done" +
      std::string(" </proc/$$/status >\"") + seen + "\"");
  struct sigaction ignore = {}, handle = {}, old_pipe, old_usr1;
  ignore.sa_handler = SIG_IGN;
  handle.sa_handler = [](int) {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  ASSERT_EQ(sigaction(SIGUSR1, &handle, &old_usr1), 0);

  Command command = {"tosk", {"e", "x", "_"}};
  CommandStatus status = platform.run_command(command).status;
  std::string ours = e2e::ReadFile(seen);
  std::string tosk = dir_ / "tosk";
  char* argv[] = {tosk.data(), nullptr};
  pid_t pid;
  int wait_status = 0;
  bool plain_ran = posix_spawn(&pid, tosk.c_str(), nullptr, nullptr, argv, environ) == 0 &&
                   waitpid(pid, &wait_status, 0) == pid;
  std::string plain = e2e::ReadFile(seen);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);

  ASSERT_EQ(status, CommandStatus::Done);
  ASSERT_TRUE(plain_ran);
  EXPECT_EQ(ours, plain);
  std::size_t ignored = ours.find("SigIgn:");
  ASSERT_NE(ignored, std::string::npos);
  unsigned long long mask = std::strtoull(ours.c_str() + ignored + 7, nullptr, 16);
  EXPECT_NE(mask & (1ULL << (SIGPIPE - 1)), 0u);
  EXPECT_EQ(mask & (1ULL << (SIGUSR1 - 1)), 0u);
}

TEST_F(PlatformTest, UnknownVerbCannotStart) {
  Command command = {"format", {"c:", nullptr, nullptr}};
  EXPECT_EQ(platform.run_command(command).status, CommandStatus::CannotStart);
}

TEST_F(PlatformTest, CopyIsByteExact) {
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65536 * 3 + 17}}) {
    SCOPED_TRACE(size);
    std::string data = e2e::MakeData(e2e::DataKind::Random, size, static_cast<std::uint32_t>(size));
    e2e::WriteFile(dir_ / "SETUP.EXE", data);
    e2e::WriteFile(dir_ / "_", "stale work file longer than some of the sources");
    Command command = {"copy", {"setup.exe", "_", nullptr}};  // found ignoring case
    ASSERT_EQ(platform.run_command(command).status, CommandStatus::Done);
    EXPECT_EQ(e2e::ReadFile(dir_ / "_"), data);
  }
}

// A work file that is not there is made new, never through the entry that
// truncates (a truncation makes the close wait for the disk); an existing
// one is still replaced (CopyIsByteExact).
TEST_F(PlatformTest, CopyMakesAnAbsentWorkFileWithoutTruncating) {
  e2e::WriteFile(dir_ / "A", "abc");
  static FileHandle (*real_open_at)(FileHandle, const char*, OpenHow);
  real_open_at = platform.open_at;
  platform.open_at = [](FileHandle dirfd, const char* name, OpenHow how) -> FileHandle {
    if (how != OpenHow::CreateOrTruncate) return real_open_at(dirfd, name, how);
    errno = EPERM;
    return -1;
  };
  Command command = {"copy", {"A", "_", nullptr}};
  ASSERT_EQ(platform.run_command(command).status, CommandStatus::Done);
  EXPECT_EQ(e2e::ReadFile(dir_ / "_"), "abc");
}

// A link put in the work file's place (by anyone who can write into the
// directory) is replaced by the copy, and what it leads to is left alone.
TEST_F(PlatformTest, CopyReplacesALinkInTheWorkFilesPlace) {
  e2e::WriteFile(dir_ / "A", "new data");
  e2e::WriteFile(dir_ / "theirs", "their file");
  std::filesystem::create_symlink("theirs", dir_ / "_");
  Command command = {"copy", {"A", "_", nullptr}};
  ASSERT_EQ(platform.run_command(command).status, CommandStatus::Done);
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "_"));
  EXPECT_EQ(e2e::ReadFile(dir_ / "_"), "new data");
  EXPECT_EQ(e2e::ReadFile(dir_ / "theirs"), "their file");
}

TEST_F(PlatformTest, CopyOfAMissingFileFails) {
  Command command = {"copy", {"NOSUCH", "_", nullptr}};
  CommandResult result = platform.run_command(command);
  EXPECT_EQ(result.status, CommandStatus::Failed);
  ASSERT_NE(result.failure.file, nullptr);
  EXPECT_STREQ(result.failure.file, "NOSUCH");
  EXPECT_FALSE(result.failure.writing);
  EXPECT_EQ(result.failure.error, ENOENT);
  EXPECT_FALSE(e2e::Exists(dir_ / "_"));
}

TEST_F(PlatformTest, CopyThatCannotWriteRemovesItsOutput) {
  e2e::WriteFile(dir_ / "BIG", e2e::MakeData(e2e::DataKind::Random, 200000));
  static int writes;
  writes = 0;
  platform.write = [](FileHandle fd, const void* buffer, std::size_t n) {
    if (++writes == 2) {
      errno = ENOSPC;
      return false;
    }
    return ::write(fd, buffer, n) == static_cast<ssize_t>(n);
  };
  Command command = {"copy", {"BIG", "_", nullptr}};
  CommandResult result = platform.run_command(command);
  EXPECT_EQ(result.status, CommandStatus::Failed);
  ASSERT_NE(result.failure.file, nullptr);
  EXPECT_STREQ(result.failure.file, "_");
  EXPECT_TRUE(result.failure.writing);
  EXPECT_EQ(result.failure.error, ENOSPC);
  EXPECT_FALSE(e2e::Exists(dir_ / "_"));
  EXPECT_TRUE(e2e::Exists(dir_ / "BIG"));
}

TEST_F(PlatformTest, CopyWithAFailingCloseFails) {
  e2e::WriteFile(dir_ / "A", "abc");
  platform.close = [](FileHandle fd) {
    ::close(fd);
    errno = EIO;
    return false;
  };
  Command command = {"copy", {"A", "_", nullptr}};
  EXPECT_EQ(platform.run_command(command).status, CommandStatus::Failed);
  EXPECT_FALSE(e2e::Exists(dir_ / "_"));
}

TEST_F(PlatformTest, Delete) {
  e2e::WriteFile(dir_ / "_", "x");
  Command command = {"del", {"_", nullptr, nullptr}};
  EXPECT_EQ(platform.run_command(command).status, CommandStatus::Done);
  EXPECT_FALSE(e2e::Exists(dir_ / "_"));
  // Already gone: still done.
  EXPECT_EQ(platform.run_command(command).status, CommandStatus::Done);
  // Something that cannot be removed (a directory) fails.
  ASSERT_EQ(mkdir((dir_ / "_").c_str(), 0755), 0);
  CommandResult result = platform.run_command(command);
  EXPECT_EQ(result.status, CommandStatus::Failed);
  EXPECT_TRUE(result.failure.removing);
  EXPECT_STREQ(result.failure.file, "_");
}

// Each way of open_at on a file, a link to it, a FIFO without a writer and a
// directory: only the ways for a path the user gave follow the link, and
// none waits on the FIFO but Read (not tried: it would wait).
TEST_F(PlatformTest, OpenAtEachWay) {
  e2e::WriteFile("FILE", "data");
  std::filesystem::create_symlink("FILE", "LINK");
  ASSERT_EQ(mkfifo("PIPE", 0600), 0);
  ASSERT_EQ(mkdir("DIR", 0755), 0);
  struct Case {
    OpenHow how;
    const char* name;
    int error;  // 0: opened
  } cases[] = {
      {OpenHow::Read, "LINK", 0},
      {OpenHow::Read, "NOSUCH", ENOENT},
      {OpenHow::Source, "LINK", 0},
      {OpenHow::Source, "PIPE", EINVAL},
      {OpenHow::Source, "DIR", EISDIR},
      {OpenHow::ReadNoFollow, "FILE", 0},
      {OpenHow::ReadNoFollow, "LINK", ELOOP},
      {OpenHow::ReadNoFollow, "PIPE", 0},
      {OpenHow::UpdateNoFollow, "FILE", 0},
      {OpenHow::UpdateNoFollow, "LINK", ELOOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " way " + std::to_string(static_cast<int>(c.how)));
    errno = 0;
    int fd = platform.open_at(WORKING_DIRECTORY, c.name, c.how);
    if (c.error != 0) {
      EXPECT_LT(fd, 0);
      EXPECT_EQ(errno, c.error);
      continue;
    }
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // A file to pack is read as any file is, waiting for its bytes.
    if (c.how == OpenHow::Source) {
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    }
    if (std::string(c.name) != "PIPE") {
      char buffer[8];
      EXPECT_EQ(platform.read(fd, buffer, sizeof buffer), 4);
    }
    if (c.how == OpenHow::UpdateNoFollow) {
      EXPECT_TRUE(platform.write(fd, "!", 1));
    }
    EXPECT_TRUE(platform.close(fd));
  }
  EXPECT_EQ(e2e::ReadFile("FILE"), "data!");
  // Creating through the link truncates the file it leads to.
  int fd = platform.open_at(WORKING_DIRECTORY, "LINK", OpenHow::CreateOrTruncate);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(platform.write(fd, "new", 3));
  EXPECT_TRUE(platform.close(fd));
  EXPECT_TRUE(std::filesystem::is_symlink("LINK"));
  EXPECT_EQ(e2e::ReadFile("FILE"), "new");
}

// Removing and renaming by DOS name find every component ignoring case; a
// rename replaces what holds the new name.
TEST_F(PlatformTest, RemoveAndRenameByDosName) {
  ASSERT_EQ(mkdir("Sub", 0755), 0);
  e2e::WriteFile("Sub/Old.txt", "old");
  e2e::WriteFile("Sub/NEW.TXT", "replaced");
  EXPECT_TRUE(RenameByDosName("SUB\\OLD.TXT", "sub/new.txt"));
  EXPECT_EQ(e2e::ListDir("Sub"), std::vector<std::string>{"NEW.TXT"});
  EXPECT_EQ(e2e::ReadFile("Sub/NEW.TXT"), "old");
  EXPECT_TRUE(RemoveByDosName("sub\\New.Txt"));
  EXPECT_TRUE(e2e::ListDir("Sub").empty());
  errno = 0;
  EXPECT_FALSE(RemoveByDosName("sub\\New.Txt"));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformTest, ResolveExistingNameIgnoringCase) {
  ASSERT_EQ(mkdir((dir_ / "DIR").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ / "DIR/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ / "both").c_str(), 0755), 0);
  for (const char* f : {"LIST.TXT", "volarc.0", "DIR/sub/File", "both/x.txt", "both/X.TXT"}) {
    e2e::WriteFile(dir_ / f, f);
  }
  struct Case {
    const char* name;
    const char* resolved;
  } cases[] = {
      {"list.TXT", "LIST.TXT"},
      {"List.txt", "LIST.TXT"},
      {"VOLARC.0", "volarc.0"},
      {"DIR\\Sub\\FILE", "DIR/sub/File"},
      {"dir/SUB/file", "DIR/sub/File"},
      {"./dir\\sub/FILE", "./DIR/sub/File"},
      {"both/x.txt", "both/x.txt"},  // exact names win
      {"both/X.TXT", "both/X.TXT"},
      {"both/x.TXT", "both/X.TXT"},     // of two matches, the first in byte order
      {"nosuch\\File", "nosuch/File"},  // nothing to match: the name as given
      {"dir/nosuch/file", "DIR/nosuch/file"},
      {"", ""},
  };
  static Platform before;
  // A missing name is matched either by looking up its case variants one by
  // one or by scanning its directory, as the directory's size makes cheaper:
  // both ways, and a lookup failing for another cause than a missing name
  // (which leaves it to the scan), must give the same names.
  struct Way {
    const char* what;
    void (*set_up)();
  } ways[] = {
      {"as the directory's size decides", [] {}},
      {"variants looked up",
       [] {
         before = platform;
         platform.stat_at = [](FileHandle dirfd, const char* name, FileInfo* info, Links links) {
           if (links == Links::NotFollowed) return before.stat_at(dirfd, name, info, links);
           *info = {};
           info->size = 1LL << 40;  // a directory too large to scan
           return true;
         };
       }},
      {"directory scanned",
       [] {
         before = platform;
         platform.stat_at = [](FileHandle dirfd, const char* name, FileInfo* info, Links links) {
           if (links == Links::NotFollowed) return before.stat_at(dirfd, name, info, links);
           errno = EIO;
           return false;
         };
       }},
      {"variant lookups refused",
       [] {
         before = platform;
         platform.stat_at = [](FileHandle dirfd, const char* name, FileInfo* info, Links links) {
           if (links == Links::Followed) {
             *info = {};
             info->size = 1LL << 40;
             return true;
           }
           if (before.stat_at(dirfd, name, info, links)) return true;
           errno = EACCES;
           return false;
         };
       }},
  };
  const Platform original = platform;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    platform = original;
    way.set_up();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(ResolveExistingName(c.name), c.resolved);
    }
    // An absolute path is resolved the same way.
    EXPECT_EQ(ResolveExistingName((dir_.path() + "\\dir\\SUB\\file").c_str()),
              dir_ / "DIR/sub/File");
  }
  platform = original;
  // Files open by DOS name.
  int fd = OpenByDosName("dir\\sub\\file", OpenHow::Read);
  ASSERT_GE(fd, 0);
  char buffer[32];
  EXPECT_EQ(platform.read(fd, buffer, sizeof buffer), 12);
  EXPECT_EQ(std::string(buffer, 12), "DIR/sub/File");
  EXPECT_TRUE(platform.close(fd));
  EXPECT_LT(OpenByDosName("nosuch", OpenHow::Read), 0);
  EXPECT_EQ(errno, ENOENT);
}

// Packing /m0 fills one directory with a volume per file. A missing volume
// name is matched without reading the whole directory each time, yet a
// case variant that another process makes between two calls is found by
// the second, and the volume is written into it, never beside it.
TEST_F(PlatformTest, MissingNameInCrowdedDirectory) {
  for (int n = 0; n < 3000; ++n) e2e::WriteFile(dir_ / ("SET." + std::to_string(n)), "");
  static int scans;
  static Platform before;
  scans = 0;
  before = platform;
  platform.list_dir = [](FileHandle dirfd, const char* path, void (*visit)(const char*, void*),
                         void* context) {
    ++scans;
    return before.list_dir(dirfd, path, visit, context);
  };
  EXPECT_EQ(ResolveExistingName("SET.3000"), "SET.3000");
  EXPECT_EQ(ResolveExistingName("set.2999"), "SET.2999");
  EXPECT_EQ(scans, 0);

  e2e::WriteFile(dir_ / "set.3000", "theirs");
  EXPECT_EQ(ResolveExistingName("SET.3000"), "set.3000");
  int fd = OpenByDosName("SET.3000", OpenHow::CreateOrTruncate);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(platform.write(fd, "ours", 4));
  ASSERT_TRUE(platform.close(fd));
  EXPECT_FALSE(e2e::Exists(dir_ / "SET.3000"));
  EXPECT_EQ(e2e::ReadFile(dir_ / "set.3000"), "ours");
  EXPECT_EQ(scans, 0);
}

// The keyboard probe on the slave side of a pseudo-terminal that is its
// controlling terminal, so that Ctrl-C raises SIGINT as at a console.
class KeyboardTest : public ::testing::Test {
 protected:
  void Start() {
    probe_ = std::make_unique<e2e::Background>();
    probe_->StartOnTerminal({KEYBOARD_PROBE_PATH, "10000"}, dir_.path());
    // The probe's first poll has set the terminal mode.
    ASSERT_TRUE(probe_->WaitForOutput("ready", 10000)) << probe_->output();
    termios mode = probe_->TerminalMode();
    EXPECT_FALSE(mode.c_lflag & ICANON);
    EXPECT_FALSE(mode.c_lflag & ECHO);
  }

  void Send(const char* bytes) { probe_->Send(bytes); }

  // The probe's exit status (128 + signal for a signal), within a few seconds.
  int Wait() {
    int status = probe_->Wait(5000);
    EXPECT_NE(status, -1) << "the probe did not end";
    return status;
  }

  bool Running() { return probe_->Running(); }

  void ExpectModeRestored() {
    termios mode = probe_->TerminalMode();
    EXPECT_TRUE(mode.c_lflag & ICANON);
    EXPECT_TRUE(mode.c_lflag & ECHO);
  }

  e2e::TempDir dir_;
  std::unique_ptr<e2e::Background> probe_;
};

TEST_F(KeyboardTest, EscStopsAndRestoresTheTerminal) {
  Start();
  Send("x");
  usleep(100000);
  EXPECT_TRUE(Running()) << "a key other than ESC stopped the probe";
  Send("\x1b");
  EXPECT_EQ(Wait(), EXIT_STOPPED);
  ExpectModeRestored();
}

TEST_F(KeyboardTest, ArrowKeySequenceDoesNotStop) {
  Start();
  Send("\x1b[A\x1bOP");  // up arrow, F1
  usleep(200000);
  EXPECT_TRUE(Running()) << "an arrow key stopped the probe";
  Send("\x1b");
  EXPECT_EQ(Wait(), EXIT_STOPPED);
}

TEST_F(KeyboardTest, CtrlCRestoresTheTerminal) {
  Start();
  Send("\x03");
  EXPECT_EQ(Wait(), 128 + SIGINT);
  ExpectModeRestored();
}

TEST_F(KeyboardTest, TerminateRestoresTheTerminal) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    Start();
    probe_->Signal(signal_number);
    EXPECT_EQ(Wait(), 128 + signal_number);
    ExpectModeRestored();
  }
}

// With standard input not a terminal, nothing is polled: an ESC in a pipe
// does not stop the run.
TEST(Keyboard, NotATerminal) {
  e2e::RunOptions options;
  options.input = "\x1b\x1b\x1b";
  e2e::RunResult result = e2e::Run({KEYBOARD_PROBE_PATH, "200"}, options);
  EXPECT_EQ(result.status, EXIT_DONE);
  EXPECT_EQ(result.out, "ready\n");
}

}  // namespace

namespace {

// kelvor takes the tosk beside itself before one on PATH.
TEST(KelvorCommands, ToskBesideKelvorFirst) {
  e2e::TempDir dir;
  ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "path").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "work").c_str(), 0755), 0);
  e2e::WriteFile(dir / "bin/kelvor", e2e::ReadFile(e2e::kKelvor));
  for (const char* where : {"bin", "path"}) {
    e2e::WriteFile(dir / where + "/tosk",
                   std::string("#!/bin/sh\necho ") + where + " >> which\ncp \"$2\" \"$3\"\n");
  }
  for (const char* file : {"bin/kelvor", "bin/tosk", "path/tosk"}) {
    ASSERT_EQ(chmod((dir / file).c_str(), 0755), 0);
  }
  e2e::WriteFile(dir / "work/LIST.TXT", "A\n");
  e2e::WriteFile(dir / "work/A", "abc");
  e2e::RunOptions options;
  options.cwd = dir / "work";
  options.env = {"PATH=" + dir / "path" + ":/usr/bin:/bin"};
  e2e::RunResult r = e2e::Run({dir / "bin/kelvor", "c", "list"}, options);
  EXPECT_EQ(r.status, EXIT_DONE) << r.out;
  EXPECT_EQ(e2e::ReadFile(dir / "work/which"), "bin\n");
  EXPECT_EQ(e2e::ReadFile(dir / "work/VOLARC.0"), std::string("\x02\x00"
                                                              "A\0"
                                                              "\x03\x00\x00\x00"
                                                              "abc",
                                                              11));
}

}  // namespace
