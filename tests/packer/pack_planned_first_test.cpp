// Packing with the plan first (the image run): every file is read once,
// its data planned and then written as it was planned, so a file that
// changes after it is read cannot move a split; a refused plan writes
// nothing; data beyond what memory holds waits in one temporary per worker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec.h"
#include "e2e.h"
#include "in_process.h"
#include "options.h"
#include "pack/pack.h"
#include "pack/pack_check.h"
#include "pack/pack_plan.h"
#include "pack/script.h"
#include "platform/platform.h"
#include "test_volumes.h"
#include "trees.h"

namespace {

using e2e::DataKind;
using trees::TreeFile;

class PackPlannedFirst : public InProcessTest {
 protected:
  // Empties the directory and puts the run's modules back, between the
  // cases of a table.
  static void Restart() {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::filesystem::remove_all(entry.path());
    }
    ResetVolumes();
    ResetOptions();
    printed_output.clear();
    printed_errors.clear();
  }

  // The run as the image run makes it: the script read and checked first.
  static int PackWithPlanFirst(const PlanCheck& check, bool* packed = nullptr) {
    return RunToEnd([&] {
      PackRun run = MakePackRun(options, platform);
      ReadRunItems(run);
      RefuseBadScriptItems(run);
      const bool done = PackItems(run, &check);
      if (packed) *packed = done;
    });
  }
};

std::vector<std::string> Temporaries() {
  std::vector<std::string> found;
  for (const std::string& name : e2e::ListDir(".")) {
    if (name.rfind("_.j", 0) == 0) found.push_back(name);
  }
  return found;
}

// The data of one file's entries, joined across volumes.
std::string EntryData(const std::vector<std::string>& volumes, const std::string& name) {
  std::string joined;
  for (const std::string& volume : volumes) {
    for (const testvol::VolumeEntry& entry : testvol::ParseWholeVolume(volume)) {
      if (entry.name == name) joined += entry.data;
    }
  }
  return joined;
}

// The file is rewritten (longer, other bytes) as soon as packing has read
// and closed it once (the check's open, which reads nothing, comes first):
// a plan and a run that each read it would disagree.
ino_t changing_inode;
std::atomic<bool> changed;
std::atomic<int> changing_closes;

bool CloseThenChange(FileHandle fd) {
  struct stat of_fd;
  const bool changing = ::fstat(fd, &of_fd) == 0 && of_fd.st_ino == changing_inode;
  const bool closed = ::close(fd) == 0;
  if (changing && ++changing_closes == 2 && !changed.exchange(true)) {
    std::ofstream rewrite("SRC/APP/F5.DAT", std::ios::binary | std::ios::trunc);
    rewrite << std::string(9000, 'Q');
  }
  return closed;
}

TEST_F(PackPlannedFirst, VolumesHoldThePlannedDataThoughAFileChangesAfterItIsRead) {
  for (int jobs : {JOBS_NOT_GIVEN, 2}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    Restart();
    const std::vector<TreeFile> files = trees::DrillSet(12, 3000, 11);
    trees::WriteTree(".", files);
    const std::string original = e2e::ReadFile("SRC/APP/F5.DAT");
    struct stat st;
    ASSERT_EQ(::stat("SRC/APP/F5.DAT", &st), 0);
    changing_inode = st.st_ino;
    changed = false;
    changing_closes = 0;
    platform.close = CloseThenChange;  // put back by the fixture's end
    options.script = "LIST.TXT";
    options.capacity = 4000;
    options.jobs = jobs;

    PackPlan plan;
    int checks = 0;
    bool packed = false;
    ASSERT_EQ(PackWithPlanFirst(
                  [&](const PackPlan& planned) {
                    plan = planned;
                    ++checks;
                    return true;
                  },
                  &packed),
              EXIT_DONE)
        << printed_output << printed_errors;
    EXPECT_TRUE(packed);
    EXPECT_EQ(checks, 1);
    ASSERT_TRUE(changed) << "the file was never read";
    ASSERT_NE(e2e::ReadFile("SRC/APP/F5.DAT"), original);

    const std::vector<std::string> volumes = testvol::ReadVolumes(".", "VOLARC");
    ASSERT_EQ(volumes.size(), plan.volumes.size());
    for (std::size_t v = 0; v < volumes.size(); ++v) {
      EXPECT_EQ(static_cast<long long>(volumes[v].size()), plan.volumes[v].size) << "volume " << v;
    }
    // F5.DAT is compressed (item without "!"): its entries hold the stream
    // of the bytes read, not of the bytes written over them since.
    EXPECT_EQ(EntryData(volumes, "F5.DAT"), tosk::Compress(original));
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  }
}

TEST_F(PackPlannedFirst, ARefusedPlanWritesNothing) {
  for (int jobs : {JOBS_NOT_GIVEN, 2}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    Restart();
    trees::WriteTree(".", trees::DrillSet(8, 3000, 5));
    // Large files too, so that data waits in a temporary when the plan is
    // refused.
    setenv("KELVOR_SPILL_BYTES", "1000", 1);
    const std::vector<std::string> before = e2e::ListDir(".");
    options.script = "LIST.TXT";
    options.capacity = 2000;
    options.jobs = jobs;
    std::size_t planned_volumes = 0;
    bool packed = true;
    int status = PackWithPlanFirst(
        [&](const PackPlan& plan) {
          planned_volumes = plan.volumes.size();
          EXPECT_FALSE(Temporaries().empty());
          return false;
        },
        &packed);
    unsetenv("KELVOR_SPILL_BYTES");
    EXPECT_EQ(status, EXIT_DONE) << printed_output << printed_errors;
    EXPECT_FALSE(packed);
    EXPECT_GT(planned_volumes, 1u);
    ReleaseRunLock();
    std::vector<std::string> after = e2e::ListDir(".");
    std::erase(after, "_.lock");
    EXPECT_EQ(after, before);
  }
}

// Incompressible files smaller than the spill threshold, more of them than
// memory holds (16 files of the threshold): the rest waits in temporaries,
// one per worker however many files wait, and the volumes are those of the
// run that writes as it goes. With --store-incompressible each stream is
// given up for the file itself, cut back out of the worker's temporary.
TEST_F(PackPlannedFirst, DataBeyondMemoryWaitsInOneTemporaryPerWorker) {
  struct Case {
    int jobs;
    bool store_incompressible;
  };
  for (Case c : {Case{1, false}, Case{2, false}, Case{1, true}, Case{2, true}}) {
    SCOPED_TRACE("jobs " + std::to_string(c.jobs) +
                 (c.store_incompressible ? " --store-incompressible" : ""));
    Restart();
    std::vector<TreeFile> files;
    for (int i = 0; i < 60; ++i) {
      const std::string name = "R" + std::to_string(i);
      files.push_back({name, name, DataKind::Random, 6000, static_cast<std::uint32_t>(i + 1)});
    }
    files.push_back({"BIG", "BIG", DataKind::Text, 40000, 99});
    trees::WriteTree(".", files);
    setenv("KELVOR_SPILL_BYTES", "10000", 1);
    auto configure = [&] {
      options.script = "LIST.TXT";
      options.capacity = 50000;
      options.jobs = c.jobs;
      options.store_incompressible = c.store_incompressible;
    };

    configure();
    ASSERT_EQ(RunToEnd(PackOptions), EXIT_DONE) << printed_output << printed_errors;
    const std::vector<std::string> expected = testvol::ReadVolumes(".", "VOLARC");
    for (std::size_t v = 0; v < expected.size(); ++v) {
      std::filesystem::remove("VOLARC." + std::to_string(v));
    }
    ResetVolumes();
    ResetOptions();
    configure();

    std::size_t waiting = 0;
    ASSERT_EQ(PackWithPlanFirst([&](const PackPlan&) {
                waiting = Temporaries().size();
                return true;
              }),
              EXIT_DONE)
        << printed_output << printed_errors;
    unsetenv("KELVOR_SPILL_BYTES");
    EXPECT_GE(waiting, 1u);
    EXPECT_LE(waiting, static_cast<std::size_t>(c.jobs));
    const std::vector<std::string> got = testvol::ReadVolumes(".", "VOLARC");
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t v = 0; v < got.size(); ++v) {
      EXPECT_TRUE(got[v] == expected[v]) << "volume " << v << " differs";
    }
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  }
}

}  // namespace
