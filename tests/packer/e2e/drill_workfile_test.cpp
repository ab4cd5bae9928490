// Fault drills on the built programs: a work file "_" left behind by an
// earlier failed run. Packing must never store its stale bytes, and
// unpacking a volume that starts with a whole file must not join them into
// a new file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drill_support.h"
#include "e2e.h"
#include "format/names.h"

namespace {

constexpr int FAILED = 2;

const std::string STALE = "STALE WORK FILE " + std::string(5000, 'S');

// With every listed file present the stale work file changes nothing: the
// volumes equal a clean run's, and the work file is gone at the end.
TEST(DrillWorkFile, PackingIgnoresStaleWorkFile) {
  e2e::TempDir clean, dir;
  drill::MakeSources(clean.path(), 10, 3000);
  drill::MakeSources(dir.path(), 10, 3000);
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "list", "/m5000"}, e2e::InDir(clean.path())).status, 0);
  e2e::WriteFile(dir / "_", STALE);
  e2e::RunResult r = e2e::Run({e2e::kKelvor, "c", "list", "/m5000"}, e2e::InDir(dir.path()));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testvol::ReadVolumes(dir.path(), "VOLARC"),
            testvol::ReadVolumes(clean.path(), "VOLARC"));
  EXPECT_FALSE(e2e::Exists(dir / "_"));
}

// A listed file that is missing, or stored ("!") and missing, behind a stale
// work file: the script is refused before any volume is written, so no
// volume can hold the stale bytes, and the work file is left as it was.
TEST(DrillWorkFile, MissingFileIsNotStoredFromStaleWorkFile) {
  for (const char* missing : {"SRC/APP/GONE", "SRC/APP/GONE!"}) {
    SCOPED_TRACE(missing);
    e2e::TempDir dir;
    drill::MakeSources(dir.path(), 3, 3000);
    e2e::WriteFile(dir / "LIST.TXT", e2e::ReadFile(dir / "LIST.TXT") + missing + "\n");
    e2e::WriteFile(dir / "_", STALE);
    drill::Snapshot sources = drill::TakeSnapshot(dir / "SRC");
    e2e::RunResult r = e2e::Run({e2e::kKelvor, "c", "list", "/e"}, e2e::InDir(dir.path()));
    EXPECT_EQ(r.status, FAILED) << r.out;
    EXPECT_EQ(r.err, std::string("kelvor: ") + missing + ": No such file or directory\n");
    EXPECT_FALSE(e2e::Exists(dir / "VOLARC.0"));
    EXPECT_EQ(e2e::ReadFile(dir / "_"), STALE);
    EXPECT_EQ(drill::TakeSnapshot(dir / "SRC"), sources);
  }
}

// Unpacking a set whose first volume starts with whole files and ends with
// the first part of a split one, over a stale work file longer than any
// entry: every file comes back exact.
TEST(DrillWorkFile, UnpackingDoesNotJoinStaleWorkFile) {
  e2e::TempDir packed, dir;
  drill::MakeSources(packed.path(), 12, 4000);
  ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "list", "/m9000"}, e2e::InDir(packed.path())).status, 0);
  testvol::Parsed first = testvol::ParseVolume(e2e::ReadFile(packed / "VOLARC.0"));
  ASSERT_FALSE(first.entries.empty());
  ASSERT_TRUE(first.entries.back().flags & testvol::CONTINUES)
      << "the first volume must end with a split";
  e2e::WriteFile(dir / "_", STALE + STALE);
  EXPECT_EQ(drill::RestoreAll(dir.path(), packed.path()), 0);
  drill::Snapshot restored = drill::TakeSnapshot(dir.path());
  // The record of the last join stays for a run over its volume again.
  restored.erase(PART_RECORD);
  restored.erase(PART_RECORD_OLD);
  EXPECT_EQ(drill::Contents(restored), drill::Contents(drill::TakeSnapshot(packed / "SRC/APP")));
}

}  // namespace
