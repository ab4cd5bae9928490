// Packing on worker threads (c -j N): the volumes and the report lines equal
// those of the run that starts one tosk per file, on a table of trees; a
// file that cannot be read ends the run as it does there, with whole
// entries only and no temporary file left, nor when a signal stops it; a
// user's file that happens to bear a temporary's name is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "codec.h"
#include "e2e.h"
#include "in_process.h"
#include "messages.h"
#include "options.h"
#include "pack/pack.h"
#include "pack/pack_threads.h"
#include "platform/platform.h"
#include "test_volumes.h"
#include "trees.h"

namespace {

using e2e::DataKind;
using trees::TreeFile;

// The runs here send streams of sources over 50,000 bytes to temporaries,
// so that files of 100 KB stand for large ones.
const std::string kSpillAt50K = "KELVOR_SPILL_BYTES=50000";
const std::size_t kOverThreshold = 100000;

struct TreeCase {
  const char* label;
  std::vector<TreeFile> files;
  const char* capacity;  // the /m value
};

std::vector<TreeFile> ManySmall() {
  std::vector<TreeFile> files;
  const DataKind kinds[] = {DataKind::Text, DataKind::Binary, DataKind::Random, DataKind::Runs,
                            DataKind::Zeros};
  for (int i = 0; i < 240; ++i) {
    std::string path = "app/d" + std::to_string(i % 7) + "/F" + std::to_string(i) + ".DAT";
    std::string item = "top\\" + path;
    for (char& c : item) c = c == '/' ? '\\' : c;
    if (i % 9 == 4) item += "!";
    files.push_back({"top/" + path, item, kinds[i % 5], static_cast<std::size_t>(i * 37 % 3000),
                     static_cast<std::uint32_t>(i + 1)});
  }
  return files;
}

// Stored files, whose entry lengths are their sizes: with /m100 B! is split
// (32 bytes here, 8 in the next volume), C! fills that volume to 91 and D!
// finds room of only its overhead, so it starts the next volume whole.
std::vector<TreeFile> BothSplitKinds() {
  return {{"A", "A!", DataKind::Random, 50, 1},  {"B", "B!", DataKind::Random, 40, 2},
          {"C", "C!", DataKind::Random, 65, 3},  {"D", "D!", DataKind::Random, 30, 4},
          {"E", "E", DataKind::Text, 700, 5},    {"F", "F", DataKind::Zeros, 0, 6},
          {"G", "G!", DataKind::Random, 400, 7}, {"H", "H", DataKind::Runs, 90, 8}};
}

// Larger than the threshold, so their streams pass through temporary files,
// between small ones that are held in memory.
std::vector<TreeFile> FewLarge() {
  return {{"s/A.TXT", "s\\A.TXT", DataKind::Text, 5000, 1},
          {"s/BIG1", "s\\BIG1", DataKind::Text, kOverThreshold, 2},
          {"s/BIG2", "s\\BIG2!", DataKind::Random, kOverThreshold, 3},
          {"s/C", "s\\C", DataKind::Binary, 20000, 4},
          {"s/BIG3", "s\\BIG3", DataKind::Runs, kOverThreshold + 777, 5},
          {"s/D", "s\\D!", DataKind::Text, 100, 6}};
}

std::vector<TreeFile> EmptyFilesOwnVolumes() {
  return {{"E1", "E1", DataKind::Zeros, 0, 1},
          {"E2", "E2!", DataKind::Zeros, 0, 2},
          {"T", "T", DataKind::Text, 3000, 3},
          {"S", "S!", DataKind::Binary, 200, 4},
          {"E3", "E3", DataKind::Zeros, 0, 5}};
}

std::vector<TreeCase> TreeCases() {
  return {{"many_small", ManySmall(), "9000"},
          {"both_split_kinds", BothSplitKinds(), "100"},
          {"few_large", FewLarge(), "60000"},
          {"m0_and_empty_files", EmptyFilesOwnVolumes(), "0"}};
}

// tosk's progress lines (a number right-aligned in 12 columns and a
// carriage return, each overwriting the last) are not repeated by the
// in-process run; the rest must match.
std::string WithoutProgress(const std::string& out) {
  constexpr std::size_t WIDTH = 12;
  std::string kept;
  std::size_t joined = 0;  // where the text was cut last: no line spans it
  for (char c : out) {
    kept += c;
    if (c != '\r' || kept.size() < joined + WIDTH + 1) continue;
    const std::size_t start = kept.size() - 1 - WIDTH;
    if (kept.find_first_not_of(" 0123456789", start) == kept.size() - 1) {
      kept.resize(start);
      joined = start;
    }
  }
  return kept;
}

e2e::RunResult PackIn(const std::string& dir, const std::string& capacity,
                      const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"c", "list", "/m" + capacity};
  args.insert(args.end(), extra.begin(), extra.end());
  return e2e::Kelvor(dir, args, {kSpillAt50K});
}

// Volume sets compared volume by volume, naming the first that differs
// rather than printing megabytes of bytes.
void ExpectSameVolumes(const std::vector<std::string>& got,
                       const std::vector<std::string>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(got[i] == expected[i]) << "volume " << i << ": " << got[i].size() << " bytes, "
                                       << expected[i].size() << " expected";
  }
}

std::vector<std::string> LeftOverTemporaries(const std::string& dir) {
  std::vector<std::string> left;
  for (const std::string& name : e2e::ListDir(dir)) {
    if (name.rfind("_.j", 0) == 0) left.push_back(name);
  }
  return left;
}

TEST(PackThreads, VolumesAndLinesEqualTheOneProcessPerFileRun) {
  for (const TreeCase& tree : TreeCases()) {
    SCOPED_TRACE(tree.label);
    e2e::TempDir reference;
    trees::WriteTree(reference.path(), tree.files);
    e2e::RunResult one = PackIn(reference.path(), tree.capacity, {});
    ASSERT_EQ(one.status, 0) << one.out;
    const std::vector<std::string> expected = testvol::ReadVolumes(reference.path(), "VOLARC");
    ASSERT_FALSE(expected.empty());

    for (const std::vector<std::string>& jobs :
         std::vector<std::vector<std::string>>{{"-j", "1"}, {"-j2"}, {"-j", "0"}}) {
      SCOPED_TRACE(jobs.back());
      e2e::TempDir dir;
      trees::WriteTree(dir.path(), tree.files);
      e2e::RunResult threaded = PackIn(dir.path(), tree.capacity, jobs);
      ASSERT_EQ(threaded.status, 0) << threaded.out << threaded.err;
      ExpectSameVolumes(testvol::ReadVolumes(dir.path(), "VOLARC"), expected);
      EXPECT_EQ(testvol::CountVolumes(dir.path(), "VOLARC"), static_cast<int>(expected.size()));
      EXPECT_EQ(threaded.out, WithoutProgress(one.out));
      EXPECT_EQ(LeftOverTemporaries(dir.path()), std::vector<std::string>{});
    }
  }
}

TEST(PackThreads, MissingFileEndsTheRunAsWithoutThreads) {
  // Files after the missing one are being compressed ahead when it is met.
  std::vector<TreeFile> files = {{"A", "A", DataKind::Text, 3000, 1},
                                 {"B", "B!", DataKind::Random, 900, 2},
                                 {"NOSUCH", "NOSUCH", DataKind::Text, 10, 3},
                                 {"C", "C", DataKind::Text, kOverThreshold, 4},
                                 {"D", "D!", DataKind::Zeros, kOverThreshold, 5}};
  e2e::TempDir reference, dir;
  for (const std::string& root : {reference.path(), dir.path()}) {
    trees::WriteTree(root, files);
    std::filesystem::remove(root + "/NOSUCH");
  }
  e2e::RunResult one = PackIn(reference.path(), "2000", {});
  e2e::RunResult threaded = PackIn(dir.path(), "2000", {"-j", "2"});
  ASSERT_NE(one.status, 0);
  EXPECT_EQ(threaded.status, one.status);
  EXPECT_EQ(threaded.out, WithoutProgress(one.out));
  // Both runs refuse the script before the first volume, naming the item.
  EXPECT_EQ(threaded.err, one.err);
  EXPECT_NE(threaded.err.find("kelvor: NOSUCH: "), std::string::npos) << threaded.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "VOLARC.0"));
  ExpectSameVolumes(testvol::ReadVolumes(dir.path(), "VOLARC"),
                    testvol::ReadVolumes(reference.path(), "VOLARC"));
  EXPECT_EQ(LeftOverTemporaries(dir.path()), std::vector<std::string>{});
}

TEST(PackThreads, AUsersFileWithATemporarysNameIsLeftAlone) {
  e2e::TempDir dir;
  trees::WriteTree(dir.path(), {{"BIG", "BIG", DataKind::Runs, kOverThreshold, 1},
                                {"BIG2", "BIG2!", DataKind::Random, kOverThreshold, 2}});
  for (int i = 1; i <= 3; ++i) e2e::WriteFile(dir / ("_.j" + std::to_string(i)), "mine");
  e2e::RunResult r = PackIn(dir.path(), "60000", {"-j", "2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(e2e::ReadFile(dir / ("_.j" + std::to_string(i))), "mine");
  EXPECT_EQ(LeftOverTemporaries(dir.path()).size(), 3u);
}

// Ctrl-C, kill or a closed session while large files wait in temporaries:
// the run ends by that signal and takes its temporaries with it, since a
// later run cannot tell them from a user's files and leaves them.
class PackThreadsStopped : public ::testing::TestWithParam<int> {};

TEST_P(PackThreadsStopped, LeavesNoTemporary) {
  e2e::TempDir dir, logs;
  std::vector<TreeFile> files;
  for (int i = 1; i <= 6; ++i) {
    std::string name = "BIG" + std::to_string(i);
    files.push_back({name, name, DataKind::Random, kOverThreshold, static_cast<std::uint32_t>(i)});
  }
  trees::WriteTree(dir.path(), files);
  e2e::WriteFile(dir / "_.j1", "mine");  // a user's file: the run takes the next names
  e2e::Background run;
  run.Start({e2e::kKelvor, "c", "list", "-j", "1"}, dir.path(), logs / "log", {kSpillAt50K});
  ASSERT_TRUE(run.WaitForFile(dir / "_.j2")) << e2e::ReadFile(logs / "log");
  run.Signal(GetParam());
  int status = run.Wait();
  ASSERT_EQ(status, 128 + GetParam()) << "the run did not end by the signal\n"
                                      << e2e::ReadFile(logs / "log");
  EXPECT_EQ(LeftOverTemporaries(dir.path()), std::vector<std::string>{"_.j1"});
  EXPECT_EQ(e2e::ReadFile(dir / "_.j1"), "mine");
}

INSTANTIATE_TEST_SUITE_P(Signals, PackThreadsStopped, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

TEST(PackThreads, QuietNamesEachFileOnOneLineAndNeedsThreads) {
  e2e::TempDir dir;
  trees::WriteTree(dir.path(), {{"d/A", "d\\A", DataKind::Text, 500, 1},
                                {"B", "B!", DataKind::Binary, 300, 2},
                                {"E", "E", DataKind::Zeros, 0, 3}});
  e2e::RunResult r = PackIn(dir.path(), "400", {"-q", "-j2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string lines = e2e::Without(r.out, MessageText(Message::NextVolume));
  EXPECT_TRUE(e2e::EndsWith(lines, "\nd\\A\nB\nE\n")) << r.out;
  EXPECT_EQ(r.out.find("Source"), std::string::npos) << r.out;

  e2e::RunResult refused = PackIn(dir.path(), "400", {"-q"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("-q"), std::string::npos) << refused.err;
}

TEST(PackThreads, ManifestEqualsTheOneWithoutThreads) {
  std::vector<TreeFile> files = {{"d/A", "d\\A", DataKind::Text, 3000, 1},
                                 {"B", "B!", DataKind::Binary, 500, 2},
                                 {"C", "C", DataKind::Runs, kOverThreshold, 3}};
  e2e::TempDir reference, dir;
  trees::WriteTree(reference.path(), files);
  trees::WriteTree(dir.path(), files);
  e2e::RunResult one = PackIn(reference.path(), "1400000", {"--manifest"});
  e2e::RunResult threaded = PackIn(dir.path(), "1400000", {"--manifest", "-j", "2"});
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  ASSERT_EQ(threaded.status, 0) << threaded.out << threaded.err;
  ASSERT_TRUE(e2e::Exists(reference / "VOLARC.sha256"));
  EXPECT_EQ(e2e::ReadFile(dir / "VOLARC.sha256"), e2e::ReadFile(reference / "VOLARC.sha256"));
}

TEST(PackThreads, WorkerCounts) {
  struct Case {
    int requested, expected;
  };
  for (Case c : {Case{1, 1}, Case{2, 2}, Case{MAX_WORKERS, MAX_WORKERS},
                 Case{MAX_WORKERS + 1, MAX_WORKERS}, Case{999999999, MAX_WORKERS}}) {
    EXPECT_EQ(WorkerCount(c.requested), c.expected) << c.requested;
  }
  // One per core, and never none.
  EXPECT_GE(WorkerCount(0), 1);
  EXPECT_LE(WorkerCount(0), MAX_WORKERS);
}

// KELVOR_SPILL_BYTES may only lower the bound on a stream held in memory.
TEST(PackThreads, SpillThresholdFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    long long threshold;
  };
  const Case cases[] = {{nullptr, SPILL_THRESHOLD},
                        {"", SPILL_THRESHOLD},
                        {"50000", 50000},
                        {"1", 1},
                        {"4194304", SPILL_THRESHOLD},
                        {"4194305", SPILL_THRESHOLD},
                        {"99999999999999999999999", SPILL_THRESHOLD},
                        {"0", SPILL_THRESHOLD},
                        {"-5", SPILL_THRESHOLD},
                        {"5e4", SPILL_THRESHOLD},
                        {" 50000", SPILL_THRESHOLD}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      setenv("KELVOR_SPILL_BYTES", c.value, 1);
    } else {
      unsetenv("KELVOR_SPILL_BYTES");
    }
    EXPECT_EQ(SpillThreshold(), c.threshold);
  }
  unsetenv("KELVOR_SPILL_BYTES");
}

// A read that fails on a worker thread: the run
// ends at that file, in script order, with the entries before it whole.
class PackThreadsInProcess : public InProcessTest {};

TEST_F(PackThreadsInProcess, ReadFailureInAWorkerEndsTheRunWithWholeEntries) {
  std::vector<TreeFile> files = {{"A", "A", DataKind::Text, 4000, 1},
                                 {"BAD", "BAD", DataKind::Text, 300000, 2},
                                 {"C", "C!", DataKind::Random, kOverThreshold, 3},
                                 {"D", "D", DataKind::Text, 2000, 4}};
  trees::WriteTree(".", files);
  options.script = "LIST.TXT";
  options.capacity = 3000;
  // Every read of BAD fails, whichever descriptor and thread it comes on.
  static ino_t bad_inode;
  struct stat st;
  ASSERT_EQ(::stat("BAD", &st), 0);
  bad_inode = st.st_ino;
  platform.read = [](FileHandle fd, void* buffer, std::size_t n) -> ReadResult {
    struct stat of_fd;
    if (::fstat(fd, &of_fd) == 0 && of_fd.st_ino == bad_inode) {
      errno = EIO;
      return -1;
    }
    return ::read(fd, buffer, n);
  };

  options.jobs = 2;
  // C's stream goes to a temporary, as a large file's does.
  setenv("KELVOR_SPILL_BYTES", "50000", 1);
  EXPECT_EQ(RunToEnd(PackOptions), EXIT_FAILED);
  unsetenv("KELVOR_SPILL_BYTES");
  EXPECT_NE(printed_output.find("??? BAD\n" + std::string(MessageText(Message::CommandFailed))),
            std::string::npos)
      << printed_output;
  // Only A was written, and whole: its entries parse to their announced
  // lengths and join into tosk's stream of A.
  std::string joined;
  for (const std::string& volume : testvol::ReadVolumes(".", "VOLARC")) {
    for (const testvol::VolumeEntry& entry : testvol::ParseWholeVolume(volume)) {
      EXPECT_EQ(entry.name, "A");
      joined += entry.data;
    }
  }
  EXPECT_EQ(joined, tosk::Compress(e2e::ReadFile("A")));
  EXPECT_EQ(LeftOverTemporaries("."), std::vector<std::string>{});
}

// A file put in an item's place after the check before the first volume,
// made when the item before it is opened: a FIFO (which would be waited on
// for ever), a link to /dev/zero (read without end) or a directory. The run
// ends at that file, naming it, and stores nothing of it, whether it was to
// be compressed on a worker or stored by the in-process copy.
TEST_F(PackThreadsInProcess, AFileSwappedForANonRegularOneIsNotRead) {
  enum class Swap { Fifo, DeviceLink, Directory };
  struct Case {
    const char* item;
    int jobs;
    Swap swap;
  };
  // Without -j a file to compress is looked at again before tosk is started.
  const Case cases[] = {{"SWAPPED", 1, Swap::Fifo},
                        {"SWAPPED", 1, Swap::DeviceLink},
                        {"SWAPPED", 1, Swap::Directory},
                        {"SWAPPED!", 1, Swap::Fifo},
                        {"SWAPPED!", JOBS_NOT_GIVEN, Swap::Fifo},
                        {"SWAPPED!", JOBS_NOT_GIVEN, Swap::DeviceLink},
                        {"SWAPPED", JOBS_NOT_GIVEN, Swap::Fifo}};
  static Swap swap;
  static int opens_of_a;  // the check's open first, then the packing's
  static FileHandle (*real_open_at)(FileHandle, const char*, OpenHow);
  real_open_at = platform.open_at;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " jobs " + std::to_string(c.jobs) + " swap " +
                 std::to_string(static_cast<int>(c.swap)));
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::filesystem::remove_all(entry.path());
    }
    ResetVolumes();
    trees::WriteTree(".", {{"A", "A!", DataKind::Text, 4000, 1},
                           {"SWAPPED", c.item, DataKind::Text, 3000, 2},
                           {"C", "C", DataKind::Text, 2000, 3}});
    ResetOptions();
    options.script = "LIST.TXT";
    options.jobs = c.jobs;
    printed_output.clear();
    printed_errors.clear();
    swap = c.swap;
    opens_of_a = 0;
    platform.open_at = [](FileHandle dirfd, const char* name, OpenHow how) {
      if (how == OpenHow::Source && std::string(name) == "A" && ++opens_of_a == 2) {
        std::filesystem::remove("SWAPPED");
        switch (swap) {
          case Swap::Fifo:
            ::mkfifo("SWAPPED", 0644);
            break;
          case Swap::DeviceLink:
            std::filesystem::create_symlink("/dev/zero", "SWAPPED");
            break;
          case Swap::Directory:
            std::filesystem::create_directory("SWAPPED");
            break;
        }
      }
      return real_open_at(dirfd, name, how);
    };
    EXPECT_EQ(RunToEnd(PackOptions), EXIT_FAILED);
    EXPECT_NE(printed_output.find(MessageText(Message::CommandFailed)), std::string::npos)
        << printed_output;
    EXPECT_NE(printed_errors.find("kelvor: SWAPPED: "), std::string::npos) << printed_errors;
    for (const std::string& volume : testvol::ReadVolumes(".", "VOLARC")) {
      for (const testvol::VolumeEntry& entry : testvol::ParseWholeVolume(volume)) {
        EXPECT_EQ(entry.name, "A!");
      }
    }
  }
}

}  // namespace
