// Fault drills on the built programs: kelvor killed outright (its whole
// process group, as a power cut or a closed session would) in the middle of
// packing and of unpacking, then the same run started again. Packing again
// must give the very volumes of an undisturbed run; unpacking again must end
// with the original tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "drill_support.h"
#include "e2e.h"
#include "format/names.h"

namespace {

using e2e::Background;

TEST(DrillKill, PackingKilledThenRunAgainGivesTheSameVolumes) {
  e2e::TempDir clean;
  drill::MakeSources(clean.path(), 160, 4000);
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "list", "/m6000"}, e2e::InDir(clean.path())).status, 0);
  std::vector<std::string> clean_volumes = testvol::ReadVolumes(clean.path(), "VOLARC");
  ASSERT_GT(clean_volumes.size(), 10u);

  e2e::TempDir dir, logs;
  drill::MakeSources(dir.path(), 160, 4000);
  drill::Snapshot sources = drill::TakeSnapshot(dir / "SRC");
  {
    Background run;
    run.Start({e2e::kKelvor, "c", "list", "/m6000"}, dir.path(), logs / "log");
    ASSERT_TRUE(run.WaitForFile(dir / "VOLARC.2")) << e2e::ReadFile(logs / "log");
    int status = run.KillGroup();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
  }
  ASSERT_LT(testvol::CountVolumes(dir.path(), "VOLARC"), static_cast<int>(clean_volumes.size()));

  e2e::RunResult again = e2e::Run({e2e::kKelvor, "c", "list", "/m6000"}, e2e::InDir(dir.path()));
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(testvol::CountVolumes(dir.path(), "VOLARC"), static_cast<int>(clean_volumes.size()));
  std::vector<std::string> volumes = testvol::ReadVolumes(dir.path(), "VOLARC");
  ASSERT_EQ(volumes.size(), clean_volumes.size());
  for (std::size_t i = 0; i < volumes.size(); ++i) EXPECT_EQ(volumes[i], clean_volumes[i]) << i;
  EXPECT_FALSE(e2e::Exists(dir / "_"));
  EXPECT_EQ(drill::TakeSnapshot(dir / "SRC"), sources);
}

// Restores a packed set volume by volume into dir. For each volume whose
// run is to be disturbed, a copy of kelvor with a tosk beside it that waits
// before expanding is started first and killed, with its whole group, once
// its first expansion is under way (after the stored entries and the work
// file before it have been written); then the run is made again with the
// real programs. Returns how many runs were killed.
int RestoreWithKills(const std::string& packed, const std::string& dir, bool kill_continuations) {
  e2e::TempDir bin, logs;
  e2e::WriteFile(bin / "kelvor", e2e::ReadFile(e2e::kKelvor));
  e2e::WriteFile(bin / "tosk", "#!/bin/sh\nif [ \"$1\" = d ]; then : > '" + logs / "expanding" +
                                   "'; sleep 60; fi\nexec '" + e2e::kTosk + "' \"$@\"\n");
  chmod((bin / "kelvor").c_str(), 0755);
  chmod((bin / "tosk").c_str(), 0755);

  int killed = 0;
  for (int i = 0; e2e::Exists(packed + "/VOLARC." + std::to_string(i)); ++i) {
    SCOPED_TRACE("VOLARC." + std::to_string(i));
    std::string volume = packed + "/VOLARC." + std::to_string(i);
    testvol::Parsed parsed = testvol::ParseVolume(e2e::ReadFile(volume));
    bool continuation =
        !parsed.entries.empty() && (parsed.entries[0].flags & testvol::CONTINUATION);
    if (kill_continuations || !continuation) {
      unlink((logs / "expanding").c_str());
      Background run;
      run.Start({bin / "kelvor", "d", volume}, dir, logs / "log");
      if (run.WaitForFile(logs / "expanding")) {
        EXPECT_TRUE(WIFSIGNALED(run.KillGroup()));
        ++killed;
      }
    }
    e2e::RunResult again = e2e::Run({e2e::kKelvor, "d", volume, "/e"}, e2e::InDir(dir));
    EXPECT_EQ(again.status, 0) << again.out;
  }
  return killed;
}

// A set with both kinds of split, its sources and its volume count.
struct PackedSet {
  e2e::TempDir dir;
  drill::Snapshot originals;
  int volumes = 0;
  bool stored_split = false, compressed_split = false;
};

void PackSet(PackedSet& set, const std::string& capacity) {
  drill::MakeSources(set.dir.path(), 40, 9000);
  ASSERT_EQ(
      e2e::Run({e2e::kKelvor, "c", "list", "/m" + capacity}, e2e::InDir(set.dir.path())).status, 0);
  set.originals = drill::TakeSnapshot(set.dir / "SRC/APP");
  for (const std::string& bytes : testvol::ReadVolumes(set.dir.path(), "VOLARC")) {
    ++set.volumes;
    for (const testvol::VolumeEntry& entry : testvol::ParseVolume(bytes).entries) {
      if (entry.flags & testvol::CONTINUATION) {
        (entry.name.back() == '!' ? set.stored_split : set.compressed_split) = true;
      }
    }
  }
  ASSERT_GT(set.volumes, 5);
}

// Names whose restored bytes differ from the originals (or are missing).
std::vector<std::string> Differences(const drill::Snapshot& restored,
                                     const drill::Snapshot& originals) {
  std::vector<std::string> names;
  for (const auto& [name, state] : originals) {
    auto it = restored.find(name);
    if (it == restored.end()) {
      names.push_back(name + " missing");
    } else if (it->second.bytes != state.bytes) {
      names.push_back(name + ": " + std::to_string(it->second.bytes.size()) + " bytes, not " +
                      std::to_string(state.bytes.size()));
    }
  }
  for (const auto& [name, state] : restored) {
    // The record of the last join stays for a run over its volume again.
    if (name == PART_RECORD || name == PART_RECORD_OLD) continue;
    if (!originals.count(name)) names.push_back(name + " left over");
  }
  return names;
}

// Runs killed over volumes that start with a whole file: run again, they
// rewrite everything they had half written. A set with splits, and a set of
// one file per volume where every run is killed.
TEST(DrillKill, UnpackingKilledThenRunAgainRestoresTheTree) {
  for (const char* capacity : {"20000", "0"}) {
    SCOPED_TRACE(capacity);
    PackedSet set;
    PackSet(set, capacity);
    e2e::TempDir dir;
    int killed = RestoreWithKills(set.dir.path(), dir.path(), false);
    EXPECT_GE(killed, 1);
    // Volume 0 of /m0 is empty; each other one holds one file, three of four compressed.
    if (capacity[0] == '0') {
      EXPECT_EQ(killed, 30);
    }
    EXPECT_EQ(Differences(drill::TakeSnapshot(dir.path()), set.originals),
              std::vector<std::string>{});
    EXPECT_EQ(drill::TakeSnapshot(set.dir / "SRC/APP"), set.originals);
  }
}

// Runs killed over volumes that start with the second part of a split
// file, once the join is made (during the expansion of a compressed one,
// or of the next file after a stored one): run again, they join the file
// again from its recorded first part, not appending the second part twice.
TEST(DrillKill, UnpackingKilledAfterJoiningThenRunAgainRestoresTheTree) {
  PackedSet set;
  PackSet(set, "20000");
  ASSERT_TRUE(set.stored_split && set.compressed_split);
  e2e::TempDir dir;
  RestoreWithKills(set.dir.path(), dir.path(), true);
  EXPECT_EQ(Differences(drill::TakeSnapshot(dir.path()), set.originals),
            std::vector<std::string>{});
}

}  // namespace
