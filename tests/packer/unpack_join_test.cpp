// Joining a split file again after the run that joins it was stopped dead:
// the unpacking run in this process, with a platform that "kills" it just
// before its k-th file operation or command (an exception that skips every
// clean-up; the descriptors it held are then closed, as the system would),
// for every k until the run gets through. tosk is replaced by a copy of the
// work file, so a part joined twice shows as a file too long.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"
#include "expected_text.h"
#include "format/names.h"
#include "in_process.h"
#include "options.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "restore/unpack.h"
#include "set/run_guard.h"
#include "set/run_lock.h"
#include "set/volume.h"
#include "test_volumes.h"

using testvol::CONTINUATION;
using testvol::CONTINUES;
using testvol::MakeEntry;

namespace {

struct Killed {};

Platform posix;          // the real entries, called by the wrappers
int steps_left = -1;     // operations before the kill; -1: never
std::set<int> open_fds;  // what the system would close at the kill
std::string& printed = printed_output;

// Throws once: what runs while the stack unwinds is not stopped again.
void Step() {
  if (steps_left == 0) {
    steps_left = -1;
    throw Killed{};
  }
  if (steps_left > 0) --steps_left;
}

int Track(FileHandle fd) {
  if (fd >= 0) open_fds.insert(fd);
  return fd;
}

// "tosk d _ NAME" copies the work file to NAME (or to the descriptor it is
// given) through the platform, so
// that its writes are kill points too; "del" removes.
CommandResult FakeCommand(const Command& command) {
  Step();
  std::string verb = command.verb;
  if (verb == "del") {
    RemoveByDosName(command.args[0]);
    return CommandStatus::Done;
  }
  if (verb != "tosk" || std::string(command.args[0]) != "d") return CommandStatus::CannotStart;
  int in = OpenByDosName(command.args[1], OpenHow::Read);
  // A descriptor handed to the child is its /dev/fd/3; here it is ours.
  std::string destination = command.pass_fd >= 0 ? "/dev/fd/" + std::to_string(command.pass_fd)
                                                 : std::string(command.args[2]);
  int out = OpenByDosName(destination.c_str(), OpenHow::CreateOrTruncate);
  char buffer[1000];
  ssize_t n;
  while ((n = platform.read(in, buffer, sizeof buffer)) > 0) {
    platform.write(out, buffer, static_cast<std::size_t>(n));
  }
  platform.close(in);
  platform.close(out);
  return CommandStatus::Done;
}

struct Outcome {
  bool killed = false;
  int status = EXIT_DONE;
  std::string printed;
};

// Unpacks one volume, killed before operation kill_at (-1: never).
Outcome RunVolume(const std::string& volume, int kill_at = -1) {
  Outcome outcome;
  options.volume = volume;
  printed.clear();
  steps_left = kill_at;
  try {
    UnpackVolume(RestoreRunFrom(options, platform));
  } catch (const RunEnded& ended) {
    outcome.status = ended.status;
  } catch (const Killed&) {
    outcome.killed = true;
    ReleaseRunLock();  // as the end of the process would
  }
  steps_left = -1;
  if (!outcome.killed) {
    EXPECT_TRUE(open_fds.empty()) << volume << " left a file open";
  }
  for (int fd : open_fds) close(fd);
  open_fds.clear();
  volume_handle = -1;
  outcome.printed = printed;
  return outcome;
}

// Every file operation and command of the run is a kill point: the
// wrappers count down to the kill before calling the real entry.
class UnpackJoin : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    posix = platform;
    platform.open_at = [](FileHandle dirfd, const char* name, OpenHow how) -> FileHandle {
      Step();
      return Track(posix.open_at(dirfd, name, how));
    };
    platform.read = [](FileHandle fd, void* buffer, std::size_t n) {
      Step();
      return posix.read(fd, buffer, n);
    };
    platform.write = [](FileHandle fd, const void* buffer, std::size_t n) {
      Step();
      return posix.write(fd, buffer, n);
    };
    // Not a kill point: a close changes nothing on disk, and destructors
    // close (a kill before it is one after the operation before).
    platform.close = [](FileHandle fd) {
      open_fds.erase(fd);
      return posix.close(fd);
    };
    // A kill loses nothing that reached the page cache, so the sync itself
    // is only a kill point here (and the loop stays fast).
    platform.sync = [](FileHandle) {
      Step();
      return true;
    };
    platform.create_excl_at = [](FileHandle dirfd, const char* name, unsigned mode) -> FileHandle {
      Step();
      return Track(posix.create_excl_at(dirfd, name, mode));
    };
    platform.set_length = [](FileHandle fd, long long length) {
      Step();
      return posix.set_length(fd, length);
    };
    platform.unlink_at = [](FileHandle dirfd, const char* name, bool directory) {
      Step();
      return posix.unlink_at(dirfd, name, directory);
    };
    platform.rename_at = [](FileHandle from_dirfd, const char* from, FileHandle to_dirfd,
                            const char* to) {
      Step();
      return posix.rename_at(from_dirfd, from, to_dirfd, to);
    };
    platform.rename_new_at = [](FileHandle from_dirfd, const char* from, FileHandle to_dirfd,
                                const char* to) {
      Step();
      return posix.rename_new_at(from_dirfd, from, to_dirfd, to);
    };
    platform.run_command = FakeCommand;
    platform.key_pressed = [] { return false; };
  }

  // A fresh directory holding the volumes, made the current one.
  void Enter(const e2e::TempDir& dir, const std::vector<std::string>& volumes) {
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      e2e::WriteFile("VOL." + std::to_string(i), volumes[i]);
    }
  }
};

// Three volumes: a compressed file split between the first two, a stored
// one between the last two, whole files around them. The stream of a
// compressed file is the file itself (see FakeCommand).
const std::string A = e2e::MakeData(e2e::DataKind::Binary, 3000, 1);
const std::string B = e2e::MakeData(e2e::DataKind::Text, 4000, 2);
const std::string X = e2e::MakeData(e2e::DataKind::Random, 7000, 3);
const std::string C = e2e::MakeData(e2e::DataKind::Runs, 2000, 4);
const std::string Y = e2e::MakeData(e2e::DataKind::Random, 6000, 5);
const std::string D = e2e::MakeData(e2e::DataKind::Text, 1000, 6);

const std::vector<std::string> SET = {
    MakeEntry("a!", A) + MakeEntry("b", B) + MakeEntry("x", X.substr(0, 3000), CONTINUES),
    MakeEntry("x", X.substr(3000), CONTINUATION) + MakeEntry("c", C) +
        MakeEntry("y!", Y.substr(0, 2500), CONTINUES),
    MakeEntry("y!", Y.substr(2500), CONTINUATION) + MakeEntry("d", D),
};
std::map<std::string, std::string> Tree() {
  std::map<std::string, std::string> tree;
  for (const std::string& name : e2e::ListDir(".")) {
    // The lock stays with the test process; the records a run killed
    // before its end leaves may stand.
    bool own = name == LOCK_FILE || name == PART_RECORD || name == PART_RECORD_OLD;
    if (name.rfind("VOL.", 0) != 0 && !own) tree[name] = e2e::ReadFile(name);
  }
  return tree;
}

const std::map<std::string, std::string> RESTORED = {{"A", A}, {"B", B}, {"C", C},
                                                     {"D", D}, {"X", X}, {"Y", Y}};

// Killed at every point of every volume's run, then run again, then the
// rest of the set: the tree comes out whole each time. The run again goes
// through, or refuses a join already made whose first part is gone: the
// last volume's once its records are removed, the middle one's once a later
// entry has taken the work file that held X's first part (X stands whole).
TEST_F(UnpackJoin, KilledAnywhereThenRunAgainRestoresTheSet) {
  for (int v = 0; v < 3; ++v) {
    int kills = 0;
    for (int k = 0;; ++k) {
      SCOPED_TRACE("VOL." + std::to_string(v) + " killed before operation " + std::to_string(k));
      e2e::TempDir dir;
      Enter(dir, SET);
      for (int before = 0; before < v; ++before) {
        ASSERT_EQ(RunVolume("VOL." + std::to_string(before)).status, EXIT_DONE);
      }
      Outcome killed = RunVolume("VOL." + std::to_string(v), k);
      if (!killed.killed) {
        EXPECT_EQ(killed.status, EXIT_DONE) << killed.printed;
        break;
      }
      ++kills;
      Outcome again = RunVolume("VOL." + std::to_string(v));
      // A join refused again leaves the file it made (the tree checks it).
      if (v >= 1 && again.status == EXIT_FAILED) {
        EXPECT_NE(again.printed.find(Expected(Message::MissingPart)), std::string::npos);
      } else {
        ASSERT_EQ(again.status, EXIT_DONE) << again.printed;
      }
      for (int after = v + 1; after < 3; ++after) {
        ASSERT_EQ(RunVolume("VOL." + std::to_string(after)).status, EXIT_DONE);
      }
      EXPECT_EQ(Tree(), RESTORED);
    }
    EXPECT_GT(kills, 20);
  }
}

// Each volume run twice in a row, as after a closed session nobody can
// tell whether it finished: a chain where a volume both begins with a
// continuation and ends with a first part comes out whole. Run again, the
// middle volume's join of X is refused (the work file holds C's stream by
// then, not X's first part) and the last volume's too (it leaves no
// record); X and Y stay whole.
TEST_F(UnpackJoin, FinishedVolumeRunAgainInAChainOfSplits) {
  e2e::TempDir dir;
  Enter(dir, SET);
  for (int v = 0; v < 3; ++v) {
    SCOPED_TRACE("VOL." + std::to_string(v));
    ASSERT_EQ(RunVolume("VOL." + std::to_string(v)).status, EXIT_DONE);
    Outcome again = RunVolume("VOL." + std::to_string(v));
    if (v < 1) {
      ASSERT_EQ(again.status, EXIT_DONE) << again.printed;
    } else {
      EXPECT_EQ(again.status, EXIT_FAILED) << again.printed;
      EXPECT_NE(again.printed.find(Expected(Message::MissingPart)), std::string::npos);
    }
  }
  EXPECT_EQ(Tree(), RESTORED);
  EXPECT_FALSE(e2e::Exists(PART_RECORD) || e2e::Exists(PART_RECORD_OLD));
}

// A kill in the run over a volume, then the next volume unpacked without
// running the killed one again: the join is right or refused, never made
// from a part that is not this file's. The middle volume ends with a new
// first part of a file of the same name (a script may list a file twice),
// so only the volume numbers tell the two first parts apart.
TEST_F(UnpackJoin, NextVolumeAfterAKillJoinsRightOrRefuses) {
  const std::string first = e2e::MakeData(e2e::DataKind::Text, 5000, 8);
  const std::string second = e2e::MakeData(e2e::DataKind::Binary, 5000, 9);
  const std::vector<std::string> set = {
      MakeEntry("x", first.substr(0, 2000), CONTINUES),
      MakeEntry("x", first.substr(2000), CONTINUATION) +
          MakeEntry("x", second.substr(0, 3000), CONTINUES),
      MakeEntry("x", second.substr(3000), CONTINUATION),
  };
  int refused = 0, joined = 0;
  for (int k = 0;; ++k) {
    SCOPED_TRACE("killed before operation " + std::to_string(k));
    e2e::TempDir dir;
    Enter(dir, set);
    ASSERT_EQ(RunVolume("VOL.0").status, EXIT_DONE);
    if (!RunVolume("VOL.1", k).killed) break;
    Outcome next = RunVolume("VOL.2");
    if (next.status == EXIT_DONE) {
      ++joined;
      EXPECT_EQ(e2e::ReadFile("X"), second);
    } else {
      ++refused;
      EXPECT_EQ(next.status, EXIT_FAILED);
      EXPECT_EQ(next.printed, UnpackingLine("X") + Expected(Message::MissingPart));
    }
    EXPECT_FALSE(e2e::Exists(WORK_FILE) && next.status == EXIT_DONE);
  }
  // Kills before the new record refuse; the run has nothing left to do
  // after writing it but to read the end of the volume and close it.
  EXPECT_GT(refused, 10);
  EXPECT_GT(joined, 0);
}

// Bytes written through the platform before a write fails as on a full
// disk; -1: no limit.
long long write_budget = -1;

// A 90,000-byte stored file split at /m50000, restored volume by volume in
// one directory that has room for the file (and the small records) but not
// for a second copy of its first part: the join appends to the first part
// in place. Short of room for the file itself, the run fails naming it and
// leaves no file that passes for a whole one.
TEST_F(UnpackJoin, SplitStoredFileNeedsNoRoomForASecondCopyOfItsFirstPart) {
  e2e::TempDir set;
  const std::string item = e2e::MakeData(e2e::DataKind::Random, 90000, 12);
  e2e::WriteFile(set / "ITEM", item);
  e2e::WriteFile(set / "L.TXT", "item!\n");
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "L", "/m50000"}, e2e::InDir(set.path())).status, 0);
  ASSERT_TRUE(e2e::Exists(set / "VOLARC.1"));
  ASSERT_FALSE(e2e::Exists(set / "VOLARC.2"));
  ASSERT_GT(e2e::ReadFile(set / "VOLARC.0").size(), 45000u);  // the first part is large
  platform.write = [](FileHandle fd, const void* buffer, std::size_t n) {
    if (write_budget >= 0) {
      if (static_cast<long long>(n) > write_budget) return errno = ENOSPC, false;
      write_budget -= static_cast<long long>(n);
    }
    return posix.write(fd, buffer, n);
  };
  struct Case {
    long long room;  // bytes the directory can take
    bool restores;
  };
  // Records need a few hundred bytes; a second copy would need 45,000 more.
  for (const Case& c : {Case{90000 + 4096, true}, Case{90000 - 4096, false}}) {
    SCOPED_TRACE("room for " + std::to_string(c.room) + " bytes");
    e2e::TempDir dir;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    for (const char* volume : {"VOLARC.0", "VOLARC.1"}) {
      e2e::WriteFile(volume, e2e::ReadFile(set / volume));
    }
    write_budget = c.room;
    Outcome first = RunVolume("VOLARC.0");
    Outcome second = RunVolume("VOLARC.1");
    write_budget = -1;
    EXPECT_EQ(first.status, EXIT_DONE) << first.printed;
    if (c.restores) {
      EXPECT_EQ(second.status, EXIT_DONE) << second.printed;
      EXPECT_EQ(e2e::ReadFile("ITEM"), item);
      EXPECT_FALSE(e2e::Exists(PART_RECORD) || e2e::Exists(PART_RECORD_OLD));
    } else {
      EXPECT_EQ(second.status, EXIT_FAILED);
      EXPECT_TRUE(e2e::EndsWith(second.printed,
                                Expected(Message::CannotWrite, "ITEM", std::strerror(ENOSPC))))
          << second.printed;
      EXPECT_NE(e2e::ReadFile("ITEM"), item);
    }
  }
}

}  // namespace
