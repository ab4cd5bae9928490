// The packing plan: made in memory, it must be what the real run writes,
// volume for volume and entry for entry, and the dry run's report must show
// it without writing a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "in_process.h"
#include "messages.h"
#include "pack/disk_runs.h"
#include "pack/pack_plan.h"
#include "pack/pack_run.h"
#include "pack/pack_threads.h"
#include "pack/script.h"
#include "test_volumes.h"
#include "trees.h"

namespace {

using namespace testvol;

class PackPlanTest : public InProcessTest {};

// A run of the script text with volumes of capacity bytes, its items read.
PackRun RunOf(const std::string& script, std::int32_t capacity) {
  PackRun run(platform);
  run.capacity = capacity;
  run.items = Script::FromText(script);
  run.items_read = true;
  return run;
}

// Capacities that give every placement: splits, a file that starts the next
// volume whole because not one data byte fits, rests larger than a volume,
// and one volume for everything.
TEST_F(PackPlanTest, EqualsTheVolumesTheRunWrites) {
  const std::vector<trees::TreeFile> files = trees::DrillSet(12, 3000, 11);
  trees::WriteTree(dir_.path(), files);
  const std::string script = e2e::ReadFile(dir_ / "LIST.TXT");

  for (long long capacity : {30LL, 700LL, 4000LL, 9000LL, 10000000LL}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    const std::string out = dir_ / ("out" + std::to_string(capacity));
    std::filesystem::create_directory(out);
    e2e::RunResult run = e2e::Run(
        {e2e::kKelvor, "c", dir_ / "LIST.TXT", out + "/SET", "/m" + std::to_string(capacity)},
        e2e::InDir(dir_.path()));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> volumes = ReadVolumes(out, "SET");

    PackPlan plan;
    PlanFailure failure;
    ASSERT_TRUE(PlanScript(RunOf(script, static_cast<std::int32_t>(capacity)), plan, failure))
        << failure.item;

    ASSERT_EQ(plan.volumes.size(), volumes.size());
    for (std::size_t v = 0; v < volumes.size(); ++v) {
      const PlannedVolume& planned = plan.volumes[v];
      EXPECT_EQ(planned.number, static_cast<int>(v));
      EXPECT_EQ(planned.size, static_cast<long long>(volumes[v].size())) << "volume " << v;
      EXPECT_EQ(plan.Oversized(planned), static_cast<long long>(volumes[v].size()) > capacity);
      const std::vector<VolumeEntry> entries = ParseWholeVolume(volumes[v]);
      ASSERT_EQ(planned.entries.size(), entries.size()) << "volume " << v;
      for (std::size_t e = 0; e < entries.size(); ++e) {
        const PlannedEntry& p = planned.entries[e];
        EXPECT_EQ(p.name, entries[e].name) << "volume " << v << " entry " << e;
        EXPECT_EQ(p.length, static_cast<std::int32_t>(entries[e].data.size())) << p.name;
        EXPECT_EQ(p.continues, (entries[e].flags & CONTINUES) != 0) << p.name;
        EXPECT_EQ(p.continuation, (entries[e].flags & CONTINUATION) != 0) << p.name;
      }
    }
  }
}

// The report of stored files, whose sizes are known to the byte: 100 and
// 300 data bytes under 13-byte heads ("A.BIN!" is 6 bytes, 7 more for the
// header word, terminator and length).
TEST_F(PackPlanTest, DryRunReportsThePlanAndWritesNothing) {
  struct Case {
    std::int32_t capacity;
    const char* report;
  };
  const Case cases[] = {
      // B fills the 137 bytes left: 124 data bytes here, 176 in the next.
      {250,
       "DISKS.0: 250 bytes\n"
       "           100  A.BIN\n"
       "           124  B.BIN  (split: the first 124 of 300 bytes; the rest in DISKS.1)\n"
       "DISKS.1: 189 bytes\n"
       "           176  B.BIN  (split: the last 176 of 300 bytes)\n"
       "2 volume(s), 439 bytes\n"},
      // 7 bytes left hold no data byte after B's head: B starts DISKS.1
      // whole, larger than the target.
      {120,
       "DISKS.0: 113 bytes\n"
       "           100  A.BIN\n"
       "DISKS.1: 313 bytes, larger than the target of 120 bytes\n"
       "           300  B.BIN\n"
       "2 volume(s), 426 bytes\n"},
  };
  e2e::WriteFile(dir_ / "A.BIN", std::string(100, 'a'));
  e2e::WriteFile(dir_ / "B.BIN", std::string(300, 'b'));
  e2e::WriteFile(dir_ / "LIST.TXT", "A.BIN!\r\nB.BIN!\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    english = 1;
    options.script = "LIST.TXT";
    printed_output.clear();
    const std::vector<std::string> before = e2e::ListDir(dir_.path());
    EXPECT_EQ(RunToEnd([&] {
                PackRun run(platform);
                run.script_name = "LIST.TXT";
                run.capacity = c.capacity;
                run.base_name = "DISKS";
                EXPECT_EQ(PrintPackPlan(run), EXIT_DONE);
              }),
              EXIT_DONE);
    EXPECT_EQ(printed_output, c.report);
    EXPECT_EQ(e2e::ListDir(dir_.path()), before);
  }
}

// The plan stops where the run would, naming the item.
TEST_F(PackPlanTest, StopsWhereTheRunWould) {
  struct Case {
    const char* script;
    PlanProblem problem;
    const char* item;
  };
  e2e::WriteFile(dir_ / "A.BIN", "a");
  const Case cases[] = {
      {"A.BIN MISSING.TXT", PlanProblem::CannotRead, "MISSING.TXT"},
      {"A.BIN _", PlanProblem::NotRestorable, "_"},
      {"A.BIN "
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       PlanProblem::NameTooLong,
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    PackPlan plan;
    PlanFailure failure;
    EXPECT_FALSE(PlanScript(RunOf(c.script, 1000), plan, failure));
    EXPECT_EQ(failure.problem, c.problem);
    EXPECT_EQ(failure.item, c.item);
  }
}

}  // namespace
