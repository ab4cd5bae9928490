// Unpacking never writes outside its directory, over the set being read, or
// beside another run: the built programs on crafted volumes, with links,
// hard links, the volume's own name, a held lock, pipes and devices as the
// volume, in a fresh directory each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "expected_text.h"
#include "format/ascii.h"
#include "format/entry.h"
#include "format/names.h"
#include "platform/platform.h"
#include "test_volumes.h"
#include "trees.h"

using e2e::Exists;
using e2e::ListDir;
using e2e::ReadFile;
using e2e::TempDir;
using e2e::WriteFile;
using testvol::CONTINUES;
using testvol::MakeEntry;
using Names = std::vector<std::string>;

namespace {

e2e::RunResult UnpackIn(const std::string& dir, const std::string& volume,
                        const std::string& input = "") {
  e2e::RunOptions options;
  options.cwd = dir;
  options.input = input;
  return e2e::Run({e2e::kKelvor, "d", volume}, options);
}

// Links of each kind planted in the target before a volume is unpacked:
// nothing is written outside, whatever the entry's kind; a path that
// crosses a directory link is refused naming the entry, and a link or hard
// link in a file's own place is replaced by the file.
TEST(UnpackSafety, LinksOfEachKindLeaveNothingOutside) {
  const std::string data = e2e::MakeData(e2e::DataKind::Text, 4000, 21);
  struct Case {
    const char* what;
    std::function<void(const std::string& work, const std::string& outside)> plant;
    std::string entry;   // the entry's stored name, without "!"
    bool refused;        // the run ends with the unsafe-name message
    std::string result;  // where the data lands when not refused
  };
  const std::vector<Case> cases = {
      {"directory link",
       [](auto& w, auto&) { ASSERT_EQ(symlink("../outside", (w + "/DATA").c_str()), 0); },
       "DATA\\X", true, ""},
      {"directory link matched ignoring case",
       [](auto& w, auto&) { ASSERT_EQ(symlink("../outside", (w + "/data").c_str()), 0); },
       "DATA\\X", true, ""},
      {"directory link deeper down",
       [](auto& w, auto&) {
         ASSERT_EQ(mkdir((w + "/A").c_str(), 0777), 0);
         ASSERT_EQ(symlink("../../outside", (w + "/A/B").c_str()), 0);
       },
       "A\\B\\X", true, ""},
      {"file link",
       [](auto& w, auto&) { ASSERT_EQ(symlink("../outside/victim", (w + "/X").c_str()), 0); }, "X",
       false, "X"},
      {"file link matched ignoring case",
       [](auto& w, auto&) { ASSERT_EQ(symlink("../outside/victim", (w + "/x").c_str()), 0); }, "X",
       false, "x"},
      {"dangling link",
       [](auto& w, auto&) { ASSERT_EQ(symlink("../outside/new", (w + "/X").c_str()), 0); }, "X",
       false, "X"},
      {"hard link",
       [](auto& w, auto& o) { ASSERT_EQ(link((o + "/victim").c_str(), (w + "/X").c_str()), 0); },
       "X", false, "X"},
      {"work file link",
       [](auto& w, auto&) { ASSERT_EQ(symlink("../outside/victim", (w + "/_").c_str()), 0); }, "X",
       false, "X"},
      {"record replacement link",
       [](auto& w, auto&) {
         ASSERT_EQ(symlink("../outside/victim", (w + "/_.part.new").c_str()), 0);
       },
       "X", false, "X"},
  };
  for (const Case& c : cases) {
    for (bool stored : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (stored ? ", stored" : ", compressed"));
      TempDir top;
      const std::string work = top / "work", outside = top / "outside";
      ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
      ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
      WriteFile(outside + "/victim", "the user's own");
      c.plant(work, outside);
      const auto outside_before = trees::Describe(outside);
      WriteFile(work + "/VOL.0",
                MakeEntry(stored ? c.entry + "!" : c.entry, stored ? data : e2e::ToskStream(data)) +
                    MakeEntry("last!", "whole"));
      e2e::RunResult r = UnpackIn(work, "VOL.0");
      EXPECT_EQ(trees::Describe(outside), outside_before);
      if (c.refused) {
        EXPECT_EQ(r.status, EXIT_FAILED);
        std::string shown = c.entry;  // as x shows names: "/" between the parts
        for (char& ch : shown) ch = ch == '\\' ? '/' : ch;
        EXPECT_TRUE(e2e::EndsWith(r.out, Expected(Message::UnsafeName, shown))) << r.out;
        EXPECT_FALSE(Exists(work + "/LAST"));
        continue;
      }
      EXPECT_EQ(r.status, EXIT_DONE) << r.out;
      struct stat st;
      ASSERT_EQ(lstat((work + "/" + c.result).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(ReadFile(work + "/" + c.result), data);
      EXPECT_EQ(ReadFile(work + "/LAST"), "whole");
    }
  }
}

// An entry whose output would be the volume being read (by its name in any
// case, or by a hard link to it under another name), or another volume of
// its set beside it, is refused naming the entry, and the volumes stay.
TEST(UnpackSafety, EntryNamingAVolumeOfTheSetRefused) {
  struct Case {
    const char* what;
    std::string entry;
    bool hard_link;  // the entry's name is a hard link to the volume
  };
  const std::vector<Case> cases = {
      {"its own volume", "volarc.0", false},
      {"another volume of the set", "VOLARC.1", false},
      {"a volume still to come", "VOLARC.12", false},
      {"the volume under another name", "COPY", true},
  };
  for (const Case& c : cases) {
    for (bool stored : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (stored ? ", stored" : ", compressed"));
      TempDir dir;
      const std::string volume =
          MakeEntry("first!", "one") +
          MakeEntry(stored ? c.entry + "!" : c.entry, e2e::ToskStream("bytes")) +
          MakeEntry("after!", "two");
      WriteFile(dir / "VOLARC.0", volume);
      WriteFile(dir / "VOLARC.1", "the next volume");
      if (c.hard_link) {
        ASSERT_EQ(link((dir / "VOLARC.0").c_str(), (dir / c.entry).c_str()), 0);
      }
      e2e::RunResult r = UnpackIn(dir.path(), "VOLARC.0");
      EXPECT_EQ(r.status, EXIT_FAILED);
      std::string shown = c.entry;
      for (char& ch : shown) ch = static_cast<char>(AsciiUpper(ch));
      EXPECT_TRUE(e2e::EndsWith(r.out, Expected(Message::OverwritesVolume, shown))) << r.out;
      EXPECT_EQ(ReadFile(dir / "VOLARC.0"), volume);
      EXPECT_EQ(ReadFile(dir / "VOLARC.1"), "the next volume");
      EXPECT_EQ(ReadFile(dir / "FIRST"), "one");
    }
  }
}

// A second run in a directory where one is under way ends at once with the
// lock message and writes nothing; the first one, held reading a FIFO as
// its volume, then finishes normally. The second runs start only once the
// first holds its lock (the lock file exists before it is locked), and the
// FIFO is opened only while the first reads it, so no step can wait for
// ever.
TEST(UnpackSafety, SecondRunInTheSameDirectoryRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "PIPE").c_str(), 0666), 0);
  WriteFile(dir / "VOL.0", MakeEntry("other!", "second run"));
  WriteFile(dir / "LIST.TXT", "VOL.0!\n");
  e2e::Background first;
  first.Start({e2e::kKelvor, "d", "PIPE"}, dir.path(), dir / "first.log");
  ASSERT_TRUE(first.WaitForLock(dir / LOCK_FILE)) << ReadFile(dir / "first.log");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"d", "VOL.0"}, std::vector<std::string>{"c", "list", "SET"}}) {
    SCOPED_TRACE(args[0]);
    e2e::RunResult second = e2e::Run({e2e::kKelvor, args[0], args[1]}, e2e::InDir(dir.path()));
    EXPECT_EQ(second.status, EXIT_FAILED);
    EXPECT_TRUE(e2e::EndsWith(second.out, Expected(Message::RunLockHeld, LOCK_FILE))) << second.out;
    EXPECT_FALSE(Exists(dir / "OTHER"));
    EXPECT_FALSE(Exists(dir / "VOLARC.0"));
  }
  int pipe = first.OpenFifoForWriting(dir / "PIPE");
  ASSERT_GE(pipe, 0) << ReadFile(dir / "first.log");
  const std::string volume = MakeEntry("first!", "first run");
  ASSERT_EQ(write(pipe, volume.data(), volume.size()), static_cast<ssize_t>(volume.size()));
  close(pipe);
  EXPECT_EQ(first.Wait(), EXIT_DONE);
  EXPECT_EQ(ReadFile(dir / "FIRST"), "first run");
  EXPECT_FALSE(Exists(dir / LOCK_FILE));
}

// Runs from two directories that restore into one -C target would each take
// the other's temporary for a leftover: the target is locked too, so that
// a second run there, by d from another directory or by x, is refused at
// once and writes nothing; the first one then finishes. A target that is
// the current directory itself is locked once.
TEST(UnpackSafety, SecondRunIntoTheSameTargetRefusedAtOnce) {
  TempDir dir;
  for (const char* sub : {"A", "B", "T"}) ASSERT_EQ(mkdir((dir / sub).c_str(), 0777), 0);
  ASSERT_EQ(mkfifo((dir / "PIPE").c_str(), 0666), 0);
  WriteFile(dir / "VOL.0", MakeEntry("first!", "second run"));
  e2e::Background first;
  first.Start({e2e::kKelvor, "d", "../PIPE", "-C", "../T"}, dir / "A", dir / "first.log");
  // Opened for writing once the first run reads it, and fed later.
  int pipe = first.OpenFifoForWriting(dir / "PIPE");
  ASSERT_GE(pipe, 0) << ReadFile(dir / "first.log");
  ASSERT_TRUE(first.WaitForLock(dir / ("T/" + std::string(LOCK_FILE))))
      << ReadFile(dir / "first.log");
  const std::vector<std::vector<std::string>> seconds = {
      {e2e::kKelvor, "d", "../VOL.0", "-C", "../T"},
      {e2e::kKelvor, "x", "../VOL.0", "-C", "../T"},
  };
  for (const std::vector<std::string>& args : seconds) {
    SCOPED_TRACE(args[1]);
    e2e::RunResult second = e2e::Run(args, e2e::InDir(dir / "B"));
    EXPECT_EQ(second.status, EXIT_FAILED);
    EXPECT_EQ(ListDir(dir / "T"), (Names{LOCK_FILE}));
  }
  const std::string volume = MakeEntry("first!", "first run");
  ASSERT_EQ(write(pipe, volume.data(), volume.size()), static_cast<ssize_t>(volume.size()));
  close(pipe);
  EXPECT_EQ(first.Wait(), EXIT_DONE) << ReadFile(dir / "first.log");
  EXPECT_EQ(ListDir(dir / "T"), (Names{"FIRST"}));
  EXPECT_EQ(ReadFile(dir / "T/FIRST"), "first run");

  // -C naming the current directory: one lock, taken once.
  e2e::RunResult here = e2e::Run({e2e::kKelvor, "d", "../VOL.0", "-C", "."}, e2e::InDir(dir / "B"));
  EXPECT_EQ(here.status, EXIT_DONE) << here.out << here.err;
  EXPECT_EQ(ListDir(dir / "B"), (Names{"FIRST"}));
}

// A pipe as the volume is read to its end without knowing its size, damage
// included; a device of endless zeros is refused as damaged, and a
// directory as a volume that cannot be read, naming it.
TEST(UnpackSafety, PipesDevicesAndDirectoriesAsTheVolume) {
  const std::string data = e2e::MakeData(e2e::DataKind::Text, 9000, 22);
  const std::string whole = MakeEntry("a.txt", e2e::ToskStream(data)) + MakeEntry("b!", "stored");
  struct Case {
    const char* what;
    std::string volume;  // the argument
    std::string input;   // fed to standard input
    int status;
    std::string tail;  // how the output ends
    Names left;
  };
  const std::vector<Case> cases = {
      {"pipe", "/dev/stdin", whole, EXIT_DONE, UnpackingLine("B"), {"A.TXT", "B"}},
      {"pipe cut inside an entry",
       "/dev/stdin",
       whole.substr(0, whole.size() - 3),
       EXIT_FAILED,
       Expected(Message::DamagedVolume, "/dev/stdin",
                "B : " + std::string(EntryErrorText(EntryError::CutData))),
       {"A.TXT"}},
      {"endless zeros",
       "/dev/zero",
       "",
       EXIT_FAILED,
       Expected(Message::DamagedVolume, "/dev/zero",
                "entr\x82"
                "e 1 : " +
                    std::string(EntryErrorText(EntryError::BadNameLength))),
       {}},
      {"directory", ".", "", EXIT_FAILED, Expected(Message::VolumeNotFound), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    e2e::RunResult r = UnpackIn(dir.path(), c.volume, c.input);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(e2e::EndsWith(r.out, c.tail)) << r.out;
    // The cause stands on standard error, naming the volume.
    if (c.volume == ".") {
      EXPECT_EQ(r.err, "kelvor: .: " + std::string(ReasonText(Reason::IsDirectory)) + "\n");
    }
    EXPECT_EQ(ListDir(dir.path()), c.left);
    if (c.status == EXIT_DONE) {
      EXPECT_EQ(ReadFile(dir / "A.TXT"), data);
    }
  }
}

// Entries named like kelvor's own files, or below them ("_\X"), are refused
// before anything of them is written, with a message that says the name is
// reserved: a directory "_" would break every later run there.
TEST(UnpackSafety, OwnFileNamesRefusedAsTheFirstComponent) {
  for (const std::string name :
       {"_", "_\\X", "_\\SUB\\X", "_.part", "_.LOCK", "_.PART.OLD", "_.part.old\\X"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    WriteFile(dir / "VOL.0", MakeEntry(name + "!", "data"));
    e2e::RunResult r = UnpackIn(dir.path(), "VOL.0");
    EXPECT_EQ(r.status, EXIT_FAILED);
    std::string shown = name;
    // Shown as x shows names: upper-cased, "/" between the parts.
    for (char& ch : shown) ch = ch == '\\' ? '/' : static_cast<char>(AsciiUpper(ch));
    EXPECT_TRUE(e2e::EndsWith(r.out, Expected(Message::ReservedName, shown))) << r.out;
    EXPECT_EQ(ListDir(dir.path()), (Names{"VOL.0"}));
  }
}

}  // namespace
