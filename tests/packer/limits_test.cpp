// Runs that meet a limit of the process: an allocation that fails (on a
// worker or on the thread that writes), the address-space limit (ulimit -v)
// and the file size limit (ulimit -f). Each ends as a failed write does, a
// line naming the file and the cause, status 2 and nothing of its own left
// (no lock, no temporary, no volume cut inside an entry, no file under a
// name half written), or goes through within the limit, with fewer workers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "e2e.h"
#include "in_process.h"
#include "messages.h"
#include "options.h"
#include "pack/pack.h"
#include "platform/platform.h"
#include "restore/set_commands.h"
#include "restore/unpack.h"
#include "set/volume.h"
#include "test_volumes.h"
#include "trees.h"

namespace {

using e2e::DataKind;
using trees::TreeFile;

// Names the runs make for themselves: the work file, the lock, the -j
// temporaries, the temporaries of restored files (".NAME.kelvor-N").
std::vector<std::string> RunFilesLeft(const std::string& dir) {
  std::vector<std::string> left;
  for (const std::string& name : e2e::ListDir(dir)) {
    if (name == "_" || name.rfind("_.", 0) == 0 || name.find(".kelvor-") != std::string::npos) {
      left.push_back(name);
    }
  }
  return left;
}

// A -v or -f limit (in the shell's units) for one program run.
e2e::RunResult RunLimited(const std::string& limit, std::vector<std::string> argv,
                          const std::string& dir) {
  argv.insert(argv.begin(),
              {"/bin/sh", "-c", "ulimit -s 8192 && ulimit " + limit + " && exec \"$0\" \"$@\""});
  return e2e::Run(argv, e2e::InDir(dir));
}

// B's bytes, told apart from A's where they are written or read.
const std::string B_DATA = e2e::MakeData(DataKind::Random, 6000, 2);
bool IsB(const void* data, std::size_t n) {
  return n >= 16 && std::memcmp(data, B_DATA.data(), 16) == 0;
}

const std::vector<TreeFile> PAIR = {{"A", "A!", DataKind::Text, 1000, 1},
                                    {"B", "B!", DataKind::Random, 6000, 2}};

class OutOfMemoryInProcess : public InProcessTest {
 protected:
  void Fresh(const std::vector<TreeFile>& files, int jobs) {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::filesystem::remove_all(entry.path());
    }
    ResetVolumes();
    ResetOptions();
    ResetPlatform();
    SetUpCapture();
    options.script = "LIST.TXT";
    options.jobs = jobs;
    trees::WriteTree(".", files);
  }
  void SetUpCapture() {
    printed_output.clear();
    printed_errors.clear();
    platform.print = [](const char* text, std::size_t n) { printed_output.append(text, n); };
    platform.print_error = [](const char* text, std::size_t n) { printed_errors.append(text, n); };
    platform.exit_process = [](int status) {
      ReleaseRunLock();
      throw RunEnded{status};
    };
  }
};

std::string OutOfMemoryLine(const char* name) {
  return DetailLine(name, ReasonText(Reason::OutOfMemory));
}

// Where the allocation fails in a packing run.
enum class Failing {
  SourceRead,   // while B is read (on a worker with -j: the worker's job fails)
  VolumeWrite,  // while B's data goes into the volume, after its head
};

// A failed allocation while B is packed: one line naming B, status 2, the
// volume holding A's entry whole and nothing of B's, and no work file,
// temporary or lock left; on a worker as on the writing thread, with -j or
// without.
TEST_F(OutOfMemoryInProcess, PackingNamesTheFileAndKeepsOnlyWholeEntries) {
  struct Case {
    int jobs;
    const char* b_item;
    Failing failing;
  };
  static std::atomic<int> b_source{-1};
  static std::atomic<int> b_copy{-1};  // the in-process copy reads a duplicate
  static int volume_writes;
  static FileHandle (*real_open_at)(FileHandle, const char*, OpenHow);
  static FileHandle (*real_duplicate)(FileHandle);
  static ReadResult (*real_read)(FileHandle, void*, std::size_t);
  static bool (*real_write)(FileHandle, const void*, std::size_t);
  for (const auto& [jobs, b_item, failing] :
       {Case{2, "B", Failing::SourceRead}, Case{2, "B!", Failing::SourceRead},
        Case{2, "B", Failing::VolumeWrite}, Case{JOBS_NOT_GIVEN, "B!", Failing::SourceRead},
        Case{JOBS_NOT_GIVEN, "B!", Failing::VolumeWrite}}) {
    SCOPED_TRACE(std::string(b_item) + " jobs " + std::to_string(jobs) +
                 (failing == Failing::SourceRead ? " read" : " write"));
    Fresh({PAIR[0], {"B", b_item, DataKind::Random, 6000, 2}}, jobs);
    options.capacity = 100000;
    real_open_at = platform.open_at;
    real_read = platform.read;
    real_write = platform.write;
    real_duplicate = platform.duplicate;
    b_source = b_copy = -1;
    volume_writes = 0;
    platform.duplicate = [](FileHandle fd) -> FileHandle {
      int copy = real_duplicate(fd);
      if (fd >= 0 && fd == b_source) b_copy = copy;
      return copy;
    };
    platform.open_at = [](FileHandle dirfd, const char* name, OpenHow how) -> FileHandle {
      int fd = real_open_at(dirfd, name, how);
      if (how == OpenHow::Source && std::string(name) == "B") b_source = fd;
      return fd;
    };
    if (failing == Failing::SourceRead) {
      platform.read = [](FileHandle fd, void* buffer, std::size_t n) -> ReadResult {
        if (fd >= 0 && (fd == b_source || fd == b_copy)) throw std::bad_alloc();
        return real_read(fd, buffer, n);
      };
    } else {
      // The fourth write to the volume is B's first data, after its head.
      platform.write = [](FileHandle fd, const void* data, std::size_t n) {
        if (fd == volume_handle && ++volume_writes == 4) throw std::bad_alloc();
        return real_write(fd, data, n);
      };
    }
    EXPECT_EQ(RunToEnd(PackOptions), EXIT_FAILED) << printed_output;
    platform.read = real_read;
    platform.write = real_write;
    platform.open_at = real_open_at;
    platform.duplicate = real_duplicate;
    EXPECT_NE(printed_errors.find(OutOfMemoryLine("B")), std::string::npos) << printed_errors;
    std::vector<testvol::VolumeEntry> entries = testvol::ReadEntries(".");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "A!");
    EXPECT_EQ(entries[0].data, e2e::ReadFile("A"));
    EXPECT_EQ(RunFilesLeft("."), std::vector<std::string>{});
  }
}

// The same while restoring B with d and x: B is not placed under its name,
// no temporary nor lock stays, A is restored whole. d says it in one line
// naming B; x's run unwinds to where the program prints that line, with B
// as its current file.
TEST_F(OutOfMemoryInProcess, RestoringNamesTheFileAndPlacesNothingHalfWritten) {
  static bool (*real_write)(FileHandle, const void*, std::size_t);
  real_write = platform.write;
  for (bool whole_set : {false, true}) {
    SCOPED_TRACE(whole_set ? "x" : "d");
    Fresh(PAIR, JOBS_NOT_GIVEN);
    e2e::RunResult packed = e2e::Kelvor(".", {"c", "LIST.TXT"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    std::filesystem::create_directory("out");
    platform.write = [](FileHandle fd, const void* data, std::size_t n) {
      if (IsB(data, n)) throw std::bad_alloc();
      return real_write(fd, data, n);
    };
    if (whole_set) {
      const char* argv[] = {"kelvor", "x", "VOLARC", "-C", "out"};
      ASSERT_EQ(ParseArguments(5, argv, options).action, Action::Run);
      bool thrown = false;
      try {
        ExtractSet(RestoreRunFrom(options, platform));
      } catch (const std::bad_alloc&) {
        thrown = true;
        PrintOutOfMemory();
      }
      EXPECT_TRUE(thrown);
    } else {
      options.volume = "VOLARC.0";
      options.directory = "out";
      EXPECT_EQ(RunToEnd([] { UnpackVolume(RestoreRunFrom(options, platform)); }), EXIT_FAILED)
          << printed_output;
    }
    platform.write = real_write;
    EXPECT_NE(printed_errors.find(OutOfMemoryLine("B")), std::string::npos) << printed_errors;
    EXPECT_EQ(e2e::ListDir("out"), std::vector<std::string>{"A"});
    EXPECT_EQ(e2e::ReadFile("out/A"), e2e::ReadFile("A"));
    EXPECT_EQ(RunFilesLeft("."), std::vector<std::string>{});
  }
}

// The smallest address-space limit (in KB, 1 MB steps) under which kelvor
// starts and prints its version: what its program and shared libraries
// take before a run needs anything.
long StartingAddressSpaceKb(const std::string& dir) {
  long low = 0, high = 1L << 20;  // 1 GB starts it
  while (high - low > 1024) {
    long middle = (low + high) / 2;
    e2e::RunResult r = RunLimited("-v " + std::to_string(middle), {e2e::kKelvor, "--version"}, dir);
    (r.status == 0 ? high : low) = middle;
  }
  return high;
}

// Threads are counted against the address-space limit before they start:
// asked for 64 workers with room for a few, the run says how many started
// and packs exactly what a run without the limit packs. Then, under the
// same limit, packing without -j (tosk children), x and d each go through
// a file larger than the room the limit leaves above what kelvor needs to
// start (its shared libraries), in bounded memory. None leaves a lock or a
// temporary. The stack is fixed at 8 MB, so that the room per worker is
// known.
TEST(AddressSpaceLimit, RunsFitTheirLimitWithFewerWorkers) {
#ifdef PROGRAMS_SANITIZED
  GTEST_SKIP() << "a sanitized program reserves more address space than ulimit -v leaves";
#endif
  e2e::TempDir probe;
  // 40 MB of room above what starting takes.
  const std::string limit = "-v " + std::to_string(StartingAddressSpaceKb(probe.path()) + 40960);
  const std::vector<TreeFile> files = {{"A", "A", DataKind::Text, 200000, 1},
                                       {"BIG", "BIG", DataKind::Zeros, 60u << 20, 2},
                                       {"C", "C!", DataKind::Random, 300000, 3},
                                       {"D", "D", DataKind::Runs, 3u << 20, 4}};
  e2e::TempDir reference, with_jobs, plain;
  for (const std::string& dir : {reference.path(), with_jobs.path(), plain.path()}) {
    trees::WriteTree(dir, files);
  }
  e2e::RunResult all = e2e::Kelvor(reference.path(), {"c", "LIST.TXT", "/m4000000"});
  ASSERT_EQ(all.status, 0) << all.err;
  const std::vector<std::string> volumes = testvol::ReadVolumes(reference.path(), "VOLARC");
  ASSERT_GE(volumes.size(), 2u);

  e2e::RunResult jobs =
      RunLimited(limit, {e2e::kKelvor, "c", "LIST.TXT", "/m4000000", "-j", "64"}, with_jobs.path());
  ASSERT_EQ(jobs.status, 0) << jobs.out << jobs.err;
  const std::string started = "kelvor: -j: ";
  std::size_t at = jobs.err.find(started);
  ASSERT_NE(at, std::string::npos) << jobs.err;
  const int workers = std::atoi(jobs.err.c_str() + at + started.size());
  EXPECT_GT(workers, 0) << jobs.err;
  EXPECT_LT(workers, 64) << jobs.err;
  EXPECT_EQ(testvol::ReadVolumes(with_jobs.path(), "VOLARC"), volumes);
  EXPECT_EQ(RunFilesLeft(with_jobs.path()), std::vector<std::string>{});

  e2e::RunResult one_by_one =
      RunLimited(limit, {e2e::kKelvor, "c", "LIST.TXT", "/m4000000"}, plain.path());
  ASSERT_EQ(one_by_one.status, 0) << one_by_one.out << one_by_one.err;
  EXPECT_EQ(testvol::ReadVolumes(plain.path(), "VOLARC"), volumes);
  EXPECT_EQ(RunFilesLeft(plain.path()), std::vector<std::string>{});

  const std::string out = reference / "x";
  std::filesystem::create_directory(out);
  e2e::RunResult extracted =
      RunLimited(limit, {e2e::kKelvor, "x", "VOLARC", "-C", "x", "-q"}, reference.path());
  ASSERT_EQ(extracted.status, 0) << extracted.out << extracted.err;
  const std::string unpacked = reference / "d";
  std::filesystem::create_directory(unpacked);
  for (std::size_t v = 0; v < volumes.size(); ++v) {
    e2e::RunResult r =
        RunLimited(limit, {e2e::kKelvor, "d", "../VOLARC." + std::to_string(v)}, unpacked);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  for (const std::string& dir : {out, unpacked}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(RunFilesLeft(dir), std::vector<std::string>{});
    for (const TreeFile& file : files) {
      EXPECT_EQ(e2e::ReadFile(dir + "/" + file.path), e2e::ReadFile(reference / file.path))
          << file.path;
    }
  }
  EXPECT_EQ(RunFilesLeft(reference.path()), std::vector<std::string>{});
}

// Under the file size limit a write past it fails as on a full disk,
// instead of SIGXFSZ ending the program: the file and the cause are named,
// status 2, the volumes left hold whole entries only, and nothing of the
// run's own stays, nor a file under a name half written. B (400 KB of
// noise) passes the limit (200 blocks: 100 or 200 KB), A does not.
TEST(FileSizeLimit, AWritePastItFailsNamingTheFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the program
    bool tosk;                      // the program is tosk, not kelvor
    const char* b_item;
    const char* named;  // the file the message names
  };
  const std::string too_large = std::strerror(EFBIG);
  const std::vector<Case> cases = {
      {"c stored", {"c", "LIST.TXT"}, false, "B!", "_"},
      {"c compressed by tosk", {"c", "LIST.TXT"}, false, "B", "_"},
      {"c -j", {"c", "LIST.TXT", "-j", "2"}, false, "B!", "VOLARC.0"},
      {"x", {"x", "SET", "-C", "out"}, false, "B!", "B"},
      {"d", {"d", "../SET.0"}, false, "B!", "B"},
      {"tosk e", {"e", "B", "BZ"}, true, "B!", "BZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    trees::WriteTree(dir.path(), {{"A", "A!", DataKind::Text, 3000, 1},
                                  {"B", c.b_item, DataKind::Random, 400000, 2}});
    e2e::RunResult packed = e2e::Kelvor(dir.path(), {"c", "LIST.TXT", "SET", "/m10000000"});
    ASSERT_EQ(packed.status, 0) << packed.err;
    std::filesystem::create_directory(dir / "out");
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), c.tosk ? e2e::kTosk : e2e::kKelvor);
    const bool in_out = c.args[0] == "d";
    e2e::RunResult r = RunLimited("-f 200", argv, in_out ? dir / "out" : dir.path());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const std::string said = r.out + r.err;
    EXPECT_NE(said.find(std::string(c.named)), std::string::npos) << said;
    EXPECT_NE(said.find(too_large), std::string::npos) << said;
    for (const std::string& where : {dir.path(), dir / "out"}) {
      EXPECT_EQ(RunFilesLeft(where), std::vector<std::string>{}) << where;
    }
    EXPECT_FALSE(e2e::Exists(dir / "BZ"));
    EXPECT_FALSE(e2e::Exists(dir / "out/B"));
    for (const testvol::VolumeEntry& entry : testvol::ReadEntries(dir.path()))
      EXPECT_EQ(entry.name, "A!");
    if (!c.tosk && c.args[0] != "c") {
      EXPECT_EQ(e2e::ReadFile(dir / "out/A"), e2e::ReadFile(dir / "A"));
    }
  }
}

}  // namespace
