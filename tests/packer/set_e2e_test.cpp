// The whole-set codes end to end: sets packed by the built kelvor (or built
// byte by byte for damaged ones) restored with x, tested with t and listed
// with l, looking at the status, the detail lines and the files left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "e2e.h"
#include "options.h"
#include "platform/platform.h"
#include "restore/set_commands.h"
#include "set/run_lock.h"
#include "test_volumes.h"
#include "trees.h"

namespace {

namespace fs = std::filesystem;
using e2e::DataKind;
using e2e::MakeData;
using testvol::CONTINUATION;
using testvol::CONTINUES;
using testvol::MakeEntry;

// The number a JSON list holds at text[at...], or -1 when none starts there;
// at moves past it.
long long NumberAt(const std::string& text, std::size_t& at) {
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return -1;
  long long n = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    n = n * 10 + (text[at++] - '0');
  }
  return n;
}

// Whether the listing shows an entry of that kind split over two volumes:
// "kind": "KIND", "volumes": [N, M].
bool ListsASplitOf(const std::string& listing, const std::string& kind) {
  const std::string head = "\"kind\": \"" + kind + "\", \"volumes\": [";
  for (std::size_t at = listing.find(head); at != std::string::npos;
       at = listing.find(head, at + 1)) {
    std::size_t next = at + head.size();
    if (NumberAt(listing, next) < 0 || listing.compare(next, 2, ", ") != 0) continue;
    next += 2;
    if (NumberAt(listing, next) >= 0 && listing.compare(next, 1, "]") == 0) return true;
  }
  return false;
}

class SetE2E : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }

  // Packs files (name -> data, "!" for stored) into VOLARC.* with the
  // given volume capacity; the expected restored tree (upper-case names).
  std::map<std::string, std::string> PackSet(
      const std::vector<std::pair<std::string, std::string>>& files, int capacity,
      bool manifest = false) {
    std::string script;
    std::map<std::string, std::string> expected;
    for (const auto& [item, data] : files) {
      std::string name = item.back() == '!' ? item.substr(0, item.size() - 1) : item;
      fs::create_directories(fs::path(Path("src/" + name)).parent_path());
      e2e::WriteFile(Path("src/" + name), data);
      script += "src/" + item + "\n";
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      expected[upper] = data;
    }
    e2e::WriteFile(Path("LIST.TXT"), script);
    std::vector<std::string> argv = {e2e::kKelvor, "c", "list", "/m" + std::to_string(capacity)};
    if (manifest) argv.push_back("--manifest");
    e2e::RunResult packed = e2e::Run(argv, e2e::InDir(dir_.path()));
    EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
    return expected;
  }

  // Several files, of which split compressed and split stored ones.
  std::map<std::string, std::string> PackMixed(bool manifest = false) {
    return PackSet({{"a.txt", MakeData(DataKind::Text, 90000, 1)},
                    {"b.bin!", MakeData(DataKind::Random, 70000, 2)},
                    {"e.txt", MakeData(DataKind::Text, 10, 5)},
                    {"c.dat", MakeData(DataKind::Binary, 120000, 3)},
                    {"d.run!", MakeData(DataKind::Runs, 50000, 4)}},
                   40000, manifest);
  }

  e2e::RunResult Kelvor(std::vector<std::string> args) { return e2e::Kelvor(dir_.path(), args); }

  int VolumeCount() const {
    int n = 0;
    while (e2e::Exists(Path("VOLARC." + std::to_string(n)))) ++n;
    return n;
  }

  e2e::TempDir dir_;
};

TEST_F(SetE2E, ExtractRestoresEverySplitByteForByteIntoANewDirectory) {
  auto expected = PackMixed();
  ASSERT_GE(VolumeCount(), 4);
  // Both kinds of split are in the set: a stored and a compressed file
  // continue in the next volume.
  e2e::RunResult listed = Kelvor({"l", "VOLARC", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const char* kind : {"stored", "compressed"}) {
    EXPECT_TRUE(ListsASplitOf(listed.out, kind)) << kind << "\n" << listed.out;
  }

  e2e::RunResult run = Kelvor({"x", "VOLARC", "-C", "new/dir", "/e"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(trees::ReadTree(Path("new/dir")), expected);
  EXPECT_EQ(run.out.find("Restored: C.DAT\n") != std::string::npos, true);
}

TEST_F(SetE2E, VolumesNamedOutOfOrderAreTakenByNumber) {
  auto expected = PackMixed();
  std::vector<std::string> args = {"x"};
  for (int n = VolumeCount() - 1; n >= 0; --n) args.push_back("VOLARC." + std::to_string(n));
  args.insert(args.end(), {"-C", "out"});
  e2e::RunResult run = Kelvor(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(trees::ReadTree(Path("out")), expected);
}

TEST_F(SetE2E, MissingMiddleVolumeKeepsEarlierFilesAndLeavesNoShortFile) {
  auto expected = PackMixed();
  int volumes = VolumeCount();
  std::string middle = "VOLARC." + std::to_string(volumes / 2);
  fs::remove(Path(middle));
  e2e::RunResult run = Kelvor({"x", "VOLARC", "-C", "out", "/e"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(
      run.err.find("kelvor: " + middle + ": volume missing (volumes found: VOLARC.0 .. VOLARC." +
                   std::to_string(volumes - 1) + ")"),
      std::string::npos)
      << run.err;
  auto restored = trees::ReadTree(Path("out"));
  EXPECT_FALSE(restored.empty());
  for (const auto& [name, data] : restored) {
    ASSERT_TRUE(expected.count(name)) << "unexpected file " << name;
    EXPECT_EQ(data, expected[name]) << name << " is short or wrong";
  }
  EXPECT_LT(restored.size(), expected.size());
}

// The kill, injected through the platform table: once `commits` files are
// renamed into place, the process ends right after its next write (to the
// temporary of a file being restored), as a kill would end it: no
// destructor, no lock released but by the kernel.
constexpr int KILLED_STATUS = 77;
int commits_before_kill = 0;
int commits_seen = 0;
decltype(Platform::rename_at) real_rename_at = nullptr;
decltype(Platform::rename_new_at) real_rename_new_at = nullptr;
decltype(Platform::write) real_write = nullptr;

// Runs "kelvor x VOLARC -C out" in a child process of the test, killed as
// above; gives the child's wait status.
int ExtractKilledAfter(const std::string& dir, int commits) {
  pid_t child = fork();
  if (child != 0) {
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }
  if (chdir(dir.c_str()) != 0) _exit(1);
  ResetPlatform();
  commits_before_kill = commits;
  commits_seen = 0;
  real_rename_at = platform.rename_at;
  real_rename_new_at = platform.rename_new_at;
  real_write = platform.write;
  platform.print = [](const char*, std::size_t) {};  // the child's lines are not the test's
  platform.rename_at = [](FileHandle from_dir, const char* from, FileHandle to_dir,
                          const char* to) {
    bool done = real_rename_at(from_dir, from, to_dir, to);
    if (done) ++commits_seen;
    return done;
  };
  platform.rename_new_at = [](FileHandle from_dir, const char* from, FileHandle to_dir,
                              const char* to) {
    bool done = real_rename_new_at(from_dir, from, to_dir, to);
    if (done) ++commits_seen;
    return done;
  };
  platform.write = [](FileHandle fd, const void* buffer, std::size_t n) {
    bool done = real_write(fd, buffer, n);
    if (commits_seen >= commits_before_kill) _exit(KILLED_STATUS);
    return done;
  };
  const char* argv[] = {"kelvor", "x", "VOLARC", "-C", "out"};
  Options options;
  if (ParseArguments(5, argv, options).action != Action::Run) _exit(1);
  ExtractSet(RestoreRunFrom(options, platform));
  _exit(0);  // not killed: the parent sees it
}

TEST_F(SetE2E, ExtractKilledAndRunAgainGivesTheExactTree) {
  auto expected = PackMixed();
  for (int commits : {0, 2}) {
    SCOPED_TRACE("killed after " + std::to_string(commits) + " files restored");
    fs::remove_all(Path("out"));
    int status = ExtractKilledAfter(dir_.path(), commits);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == KILLED_STATUS)
        << "the run was not killed midway (status " << status << ")";
    // Killed midway: a temporary left, the lock file left, the tree not whole.
    auto left = trees::ReadTree(Path("out"));
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const auto& file) {
      return file.first.find(".kelvor-") != std::string::npos;
    }));
    EXPECT_TRUE(left.count("_.lock"));
    EXPECT_FALSE(std::all_of(expected.begin(), expected.end(), [&](const auto& file) {
      return left.count(file.first) && left[file.first] == file.second;
    })) << "every file was restored before the kill";

    e2e::RunResult again = Kelvor({"x", "VOLARC", "-C", "out"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(trees::ReadTree(Path("out")), expected);
  }
}

// t says what it checked: without a manifest the structure and streams
// only, so a changed byte of a stored file still leaves a whole structure
// (status 0) but never a claim that the contents are the ones packed; with
// a manifest, that every file matches it.
TEST_F(SetE2E, TestSaysWhatItChecked) {
  struct Case {
    bool manifest;
    bool change_a_byte;
    std::string last_line;
  } cases[] = {
      {false, false, "Structure intact; contents not checked (no manifest).\n"},
      {false, true, "Structure intact; contents not checked (no manifest).\n"},
      {true, false, "Intact: every file matches the manifest.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.manifest ? "manifest" : "no manifest") +
                 (c.change_a_byte ? ", a byte changed" : ""));
    for (const auto& name : e2e::ListDir(dir_.path())) fs::remove_all(Path(name));
    auto expected = PackMixed(c.manifest);
    if (c.change_a_byte) {
      // A byte of the stored file B.BIN, found in the volume holding it.
      const std::string piece = expected["B.BIN"].substr(100, 64);
      bool changed = false;
      for (const char* name : {"VOLARC.0", "VOLARC.1", "VOLARC.2"}) {
        std::string volume = e2e::ReadFile(Path(name));
        std::size_t at = volume.find(piece);
        if (at == std::string::npos) continue;
        volume[at] = static_cast<char>(volume[at] ^ 0x55);
        e2e::WriteFile(Path(name), volume);
        changed = true;
        break;
      }
      ASSERT_TRUE(changed);
    }
    e2e::RunResult run = Kelvor({"t", "VOLARC.0", "/e"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::size_t restored = 0;
    for (const auto& [name, data] : expected) restored += data.size();
    EXPECT_NE(run.out.find("Files: 5\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", restored: " + std::to_string(restored) + "\n"), std::string::npos);
    EXPECT_TRUE(e2e::EndsWith(run.out, c.last_line)) << run.out;
    EXPECT_EQ(run.out.find("The set is whole"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// Damaged sets built byte by byte: what t must report, with the volume and
// the byte offset where the fault lies.
struct Damage {
  const char* label;
  std::vector<std::string> volumes;
  std::string expected;  // a detail line's start
};

class SetDamageE2E : public SetE2E, public ::testing::WithParamInterface<Damage> {};

TEST_P(SetDamageE2E, TestReportsVolumeAndOffset) {
  const Damage& damage = GetParam();
  for (std::size_t i = 0; i < damage.volumes.size(); ++i) {
    e2e::WriteFile(Path("VOLARC." + std::to_string(i)), damage.volumes[i]);
  }
  e2e::RunResult run = Kelvor({"t", "VOLARC", "/e"});
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.err.find(damage.expected), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("The set is damaged or incomplete"), std::string::npos);
}

// A whole stored entry of 2 + 9 + 4 + 12 = 27 bytes before the damaged one;
// streams: a group announcing three literals with two there, and a whole
// group of eight literals followed by a lone flag byte.
const std::string kWholeEntry = MakeEntry("ONE.TXT!", "stored bytes");
INSTANTIATE_TEST_SUITE_P(
    Sets, SetDamageE2E,
    ::testing::Values(
        Damage{"TruncatedStream",
               {kWholeEntry + MakeEntry("TWO.TXT", std::string("\x07"
                                                               "AB",
                                                               3))},
               "kelvor: VOLARC.0: byte 41, entry TWO.TXT : compressed stream lacks a literal"},
        Damage{
            "LoneFlagByte",
            {MakeEntry("TWO.TXT", std::string("\xFF"
                                              "ABCDEFGH"
                                              "\x01",
                                              10))},
            "kelvor: VOLARC.0: byte 23, entry TWO.TXT : compressed stream ends with a flag byte"},
        Damage{"ContinuationMissing",
               {MakeEntry("A.TXT!", "first", CONTINUES), kWholeEntry},
               "kelvor: VOLARC.1: byte 0, entry A.TXT : continuation missing"},
        Damage{"WrongContinuationName",
               {MakeEntry("A.TXT!", "first", CONTINUES), MakeEntry("B.TXT!", "rest", CONTINUATION)},
               "kelvor: VOLARC.1: byte 0, entry A.TXT : the next volume starts with the "
               "continuation of another file: B.TXT"},
        Damage{"ContinuationWithNoNextVolume",
               {MakeEntry("A.TXT!", "first", CONTINUES)},
               "kelvor: VOLARC.1: volume missing (volumes found: VOLARC.0)"},
        Damage{"CutVolume",
               {kWholeEntry + MakeEntry("TWO.TXT!", "0123456789").substr(0, 20)},
               "kelvor: VOLARC.0: byte 27, entry TWO.TXT : data cut short"}),
    [](const auto& info) { return std::string(info.param.label); });

// A volume that is a pipe (a FIFO fed by another program) is read once, as
// it comes, as d reads one: never opened a second time (its bytes would be
// gone and the open would wait for ever), and damage in it is placed at its
// byte offset all the same. Run under timeout, so a hang fails the test.
TEST_F(SetE2E, VolumeThatIsAPipeReadAsItComes) {
  const std::string first = MakeEntry("A.TXT!", "first part ", CONTINUES);
  const std::string second = MakeEntry("A.TXT!", "and the rest", CONTINUATION) + kWholeEntry;
  struct Case {
    const char* code;
    std::string piped;  // what the FIFO VOLARC.1 delivers
    int status;
    std::string says;  // on standard error ("" for nothing)
  };
  const std::vector<Case> cases = {
      {"x", second, 0,
       "kelvor: 2 file(s), 2 volume(s), 35 bytes restored, no manifest to check them against\n"},
      {"t", second, 0, ""},
      {"l", second, 0, ""},
      {"t", second + MakeEntry("TWO.TXT!", "0123456789").substr(0, 20), 2,
       "kelvor: VOLARC.1: byte 52, entry TWO.TXT : data cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.piped.size()) + " bytes");
    fs::remove_all(Path("out"));
    fs::remove(Path("VOLARC.1"));
    e2e::WriteFile(Path("VOLARC.0"), first);
    e2e::WriteFile(Path("piped"), c.piped);
    ASSERT_EQ(mkfifo(Path("VOLARC.1").c_str(), 0666), 0);
    e2e::Background writer;
    writer.Start({"/bin/sh", "-c", "cat piped > VOLARC.1"}, dir_.path(), Path("writer.log"));
    std::vector<std::string> args = {"/usr/bin/timeout", "20", e2e::kKelvor, c.code,
                                     "VOLARC",           "/e"};
    if (std::string(c.code) == "x") args.insert(args.end(), {"-C", "out"});
    e2e::RunResult run = e2e::Run(args, e2e::InDir(dir_.path()));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.says.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_EQ(writer.Wait(20000), 0);
    if (std::string(c.code) == "x") {
      EXPECT_EQ(trees::ReadTree(Path("out")),
                (std::map<std::string, std::string>{{"A.TXT", "first part and the rest"},
                                                    {"ONE.TXT", "stored bytes"}}));
    }
    if (std::string(c.code) == "l") {
      EXPECT_NE(run.out.find("0-1            0 stored             23         23  A.TXT\n"),
                std::string::npos)
          << run.out;
    }
  }
}

// A target whose lock another run holds is refused by d and by x, each in
// its own words (d names the lock file, x the directory), before anything
// is written there.
TEST_F(SetE2E, TargetLockedByAnotherRunIsRefusedBeforeAnythingIsWritten) {
  e2e::WriteFile(Path("SMALL.0"), MakeEntry("BIG.BIN!", "small!"));
  fs::create_directories(Path("out"));
  int out_fd = open(Path("out").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(out_fd, 0);
  RunLock other_run;
  ASSERT_EQ(other_run.Take(out_fd), LockStatus::Taken);
  // Each code, and the words it refuses the target in.
  const std::pair<const char*, const char*> refusals[] = {
      {"d", "another kelvor run is working in this directory (out/_.lock)"},
      {"x", "kelvor: out: directory in use by another kelvor run"},
  };
  for (const auto& [code, words] : refusals) {
    SCOPED_TRACE(code);
    e2e::RunResult run = Kelvor({code, "SMALL.0", "-C", "out", "/e"});
    EXPECT_EQ(run.status, EXIT_FAILED);
    EXPECT_NE((run.out + run.err).find(words), std::string::npos) << run.out << run.err;
    EXPECT_EQ(e2e::ListDir(Path("out")), std::vector<std::string>{"_.lock"});
  }
  other_run.Release();
  close(out_fd);
}

// A stored file whose own name ends in "!" (name field "BANG!!": the last
// "!" marks it stored) is listed, tested and restored under that name.
TEST_F(SetE2E, StoredNameEndingInTheMarkIsShownAsItRestores) {
  e2e::WriteFile(Path("MARK.0"), MakeEntry("BANG!!", "hello"));
  e2e::RunResult listed = Kelvor({"l", "MARK", "/e"});
  EXPECT_EQ(listed.status, EXIT_DONE) << listed.err;
  EXPECT_TRUE(e2e::EndsWith(listed.out, "  BANG!\n")) << listed.out;
  e2e::RunResult restored = Kelvor({"x", "MARK", "-C", "out", "/e"});
  EXPECT_EQ(restored.status, EXIT_DONE) << restored.err;
  EXPECT_EQ(e2e::ReadFile(Path("out/BANG!")), "hello");
}

// A link where the target's lock file belongs is refused by d and x alike,
// naming it and saying what is wrong, and the link's target is untouched.
TEST_F(SetE2E, LinkInPlaceOfTheTargetsLockIsRefusedByBothCodes) {
  e2e::WriteFile(Path("SMALL.0"), MakeEntry("BIG.BIN!", "small!"));
  fs::create_directories(Path("out"));
  e2e::WriteFile(Path("elsewhere"), "mine");
  fs::create_symlink(Path("elsewhere"), Path("out/_.lock"));
  for (const char* code : {"d", "x"}) {
    SCOPED_TRACE(code);
    e2e::RunResult run = Kelvor({code, "SMALL.0", "-C", "out", "/e"});
    EXPECT_EQ(run.status, EXIT_FAILED);
    EXPECT_NE((run.out + run.err).find("_.lock"), std::string::npos) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("not a regular file"), std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(e2e::ListDir(Path("out")), std::vector<std::string>{"_.lock"});
    EXPECT_EQ(e2e::ReadFile(Path("elsewhere")), "mine");
  }
}

// x into a directory and d into a directory below it hold different run
// locks. While x waits for the rest of a split file (its next volume a pipe
// not yet written), its temporary in out/SUB is held locked, and d's sweep
// of a killed run's leftovers there passes it over: d takes another name,
// and x then puts its whole file in place. Before, d removed x's temporary
// and took its name, and out/SUB/BIG.BIN ended with d's bytes.
TEST_F(SetE2E, RunIntoADirectoryBelowLeavesTheTemporaryOfXAlone) {
  const std::string data = MakeData(DataKind::Random, 150000, 9);
  const std::string temporary = Path("out/SUB/.BIG.BIN.kelvor-000000");
  e2e::WriteFile(Path("NEST.0"), MakeEntry("SUB\\BIG.BIN!", data.substr(0, 100000), CONTINUES));
  e2e::WriteFile(Path("piped"), MakeEntry("SUB\\BIG.BIN!", data.substr(100000), CONTINUATION));
  e2e::WriteFile(Path("SMALL.0"), MakeEntry("BIG.BIN!", "small!"));
  ASSERT_EQ(mkfifo(Path("NEST.1").c_str(), 0666), 0);
  e2e::Background x;
  x.Start({"/usr/bin/timeout", "30", e2e::kKelvor, "x", "NEST", "-C", "out"}, dir_.path(),
          Path("x.log"));
  // The first part is written: x has its temporary, locked, and waits.
  struct stat st = {};
  for (int waited = 0; waited < 20000; ++waited) {
    if (stat(temporary.c_str(), &st) == 0 && st.st_size == 100000) break;
    usleep(1000);
  }
  ASSERT_EQ(st.st_size, 100000) << e2e::ReadFile(Path("x.log"));
  e2e::RunResult d = Kelvor({"d", "SMALL.0", "-C", "out/SUB"});
  EXPECT_EQ(d.status, 0) << d.out << d.err;
  EXPECT_EQ(e2e::ReadFile(Path("out/SUB/BIG.BIN")), "small!");
  e2e::RunResult writer =
      e2e::Run({"/bin/sh", "-c", "cat piped > NEST.1"}, e2e::InDir(dir_.path()));
  EXPECT_EQ(writer.status, 0);
  EXPECT_EQ(x.Wait(30000), 0) << e2e::ReadFile(Path("x.log"));
  EXPECT_TRUE(e2e::ReadFile(Path("out/SUB/BIG.BIN")) == data);
  for (const std::string& name : e2e::ListDir(Path("out/SUB"))) {
    EXPECT_EQ(name.find(".kelvor-"), std::string::npos) << name;
  }
}

TEST_F(SetE2E, JsonListingMatchesTheFilesPacked) {
  auto expected = PackMixed();
  e2e::RunResult run = Kelvor({"l", "VOLARC", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Standard output is the JSON alone, for a script to read as it stands.
  e2e::WriteFile(Path("listing.json"), run.out);
  // Python's own JSON reader, and the sizes compared with the files.
  std::string check =
      "import json,os,sys\n"
      "rows=json.load(open('listing.json'))\n"
      "for r in rows: print(r['name'], r['kind'], r['restored'], len(r['volumes']), "
      "r['packed']>0)\n";
  e2e::WriteFile(Path("check.py"), check);
  e2e::RunResult py = e2e::Run({"/usr/bin/python3", "check.py"}, e2e::InDir(dir_.path()));
  ASSERT_EQ(py.status, 0) << py.err;
  std::string want;
  const char* order[] = {"A.TXT", "B.BIN", "E.TXT", "C.DAT", "D.RUN"};
  for (const char* name : order) {
    bool stored = std::string(name) == "B.BIN" || std::string(name) == "D.RUN";
    want += std::string(name) + (stored ? " stored " : " compressed ") +
            std::to_string(expected[name].size()) + " ";
    std::size_t first = py.out.find(std::string(name) + " ");
    ASSERT_NE(first, std::string::npos) << py.out;
  }
  for (const char* name : order) {
    std::string line = py.out.substr(py.out.find(std::string(name) + " "));
    line = line.substr(0, line.find('\n'));
    bool stored = std::string(name) == "B.BIN" || std::string(name) == "D.RUN";
    EXPECT_EQ(line.substr(0, line.rfind(' ', line.rfind(' ') - 1)),
              std::string(name) + (stored ? " stored " : " compressed ") +
                  std::to_string(expected[name].size()))
        << line;
    EXPECT_EQ(line.substr(line.size() - 4), "True");
  }
}

// Names that JSON must escape or that are no ASCII come out as valid JSON,
// as the names the files are restored under (UTF-8, "/" between parts).
TEST_F(SetE2E, JsonListingOfHostileNamesIsValidJson) {
  e2e::WriteFile(Path("VOLARC.0"), MakeEntry("A\"B\\C!", "1") + MakeEntry("CAF\x82!", "22") +
                                       MakeEntry("\x9B\\{}[],!", "333"));
  e2e::RunResult run = Kelvor({"l", "VOLARC", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  e2e::WriteFile(Path("listing.json"), run.out);
  e2e::WriteFile(Path("check.py"),
                 "import json\n"
                 "for r in json.load(open('listing.json', encoding='utf-8')):\n"
                 "  print(r['name'].encode('unicode_escape').decode(), r['restored'])\n");
  e2e::RunResult py = e2e::Run({"/usr/bin/python3", "check.py"}, e2e::InDir(dir_.path()));
  ASSERT_EQ(py.status, 0) << py.err << run.out;
  EXPECT_EQ(py.out, "A\"B/C 1\nCAF\\xe9 2\n\\xa2/{}[], 3\n");
}

// A name is shown in one form by x, t and l: as the file restored on disk
// is named ("/" between parts, upper case, no "!"), in the console's
// characters (escaped where the console cannot show them); JSON holds it in
// UTF-8 and its stored bytes in hex, the same under every locale. The
// columns of l stay aligned past volume 9.
TEST_F(SetE2E, NamesShownAsOnDiskUnderEveryLocale) {
  const std::string ACCENTED = "misc\\R\x82sum\x82.txt!";  // code page 437: 0x82 is e acute
  const std::string ON_DISK = "MISC/R\xC3\xA9SUM\xC3\xA9.TXT";
  const std::string ESCAPED = "MISC/R\\x82SUM\\x82.TXT";
  for (int n = 0; n < 12; ++n) {
    std::string name = n == 11 ? ACCENTED : "f" + std::to_string(n) + "!";
    e2e::WriteFile(Path("VOLARC." + std::to_string(n)), MakeEntry(name, "abc"));
  }
  const std::vector<std::string> UTF8 = {"LC_ALL=C.UTF-8"}, PLAIN = {"LC_ALL=C"};
  auto run = [&](std::vector<std::string> args, const std::vector<std::string>& env) {
    args.insert(args.begin(), e2e::kKelvor);
    e2e::RunOptions options = e2e::InDir(dir_.path());
    options.env = env;
    return e2e::Run(args, options);
  };
  for (const auto& [env, shown] : {std::pair{UTF8, ON_DISK}, std::pair{PLAIN, ESCAPED}}) {
    SCOPED_TRACE(env[0]);
    e2e::RunResult listed = run({"l", "VOLARC"}, env);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(e2e::CountOf(listed.out, "\n"), 12) << listed.out;
    EXPECT_TRUE(e2e::EndsWith(listed.out, "  " + shown + "\n")) << listed.out;
    // Every name starts in the same column, volume 11's as volume 0's.
    std::size_t column = std::string::npos;
    for (std::size_t at = 0; at < listed.out.size();) {
      std::size_t end = listed.out.find('\n', at);
      std::string line = listed.out.substr(at, end - at);
      std::size_t name = line.rfind("  ") + 2;
      if (column == std::string::npos) column = name;
      EXPECT_EQ(name, column) << line;
      at = end + 1;
    }
    e2e::RunResult tested = run({"t", "VOLARC", "/e"}, env);
    EXPECT_NE(tested.out.find("Checked: " + shown + "\n"), std::string::npos) << tested.out;
    e2e::RunResult restored = run({"x", "VOLARC", "-C", "out", "/e"}, env);
    EXPECT_NE(restored.out.find("Restored: " + shown + "\n"), std::string::npos) << restored.out;
    EXPECT_EQ(e2e::ReadFile(Path("out/" + ON_DISK)), "abc");
    fs::remove_all(Path("out"));
  }
  e2e::RunResult json_utf8 = run({"l", "VOLARC", "--json"}, UTF8);
  e2e::RunResult json_plain = run({"l", "VOLARC", "--json"}, PLAIN);
  EXPECT_EQ(json_utf8.out, json_plain.out);
  EXPECT_NE(json_utf8.out.find("\"name\": \"" + ON_DISK +
                               "\", \"stored_hex\": "
                               "\"4d4953435c528253554d822e545854\""),
            std::string::npos)
      << json_utf8.out;
}

TEST_F(SetE2E, ManifestIsCheckedByExtractTestAndSha256sum) {
  auto expected = PackMixed(true);
  ASSERT_TRUE(e2e::Exists(Path("VOLARC.sha256")));
  EXPECT_EQ(Kelvor({"t", "VOLARC"}).status, 0);
  ASSERT_EQ(Kelvor({"x", "VOLARC", "-C", "out"}).status, 0);
  e2e::RunResult sums =
      e2e::Run({"/usr/bin/sha256sum", "-c", "../VOLARC.sha256"}, e2e::InDir(Path("out")));
  EXPECT_EQ(sums.status, 0) << sums.out << sums.err;

  // A flipped byte in the data of a stored entry: the format cannot see it,
  // the manifest does.
  std::string volume0 = e2e::ReadFile(Path("VOLARC.0"));
  std::size_t at = volume0.find(expected["B.BIN"].substr(0, 32));
  if (at == std::string::npos) {
    for (int n = 1; at == std::string::npos && n < VolumeCount(); ++n) {
      volume0 = e2e::ReadFile(Path("VOLARC." + std::to_string(n)));
      at = volume0.find(expected["B.BIN"].substr(0, 32));
      if (at != std::string::npos) {
        volume0[at + 5] ^= 0x20;
        e2e::WriteFile(Path("VOLARC." + std::to_string(n)), volume0);
      }
    }
  } else {
    volume0[at + 5] ^= 0x20;
    e2e::WriteFile(Path("VOLARC.0"), volume0);
  }
  ASSERT_NE(at, std::string::npos);
  e2e::RunResult tested = Kelvor({"t", "VOLARC", "/e"});
  EXPECT_EQ(tested.status, 2);
  EXPECT_NE(tested.err.find("entry B.BIN : content differs from the manifest"), std::string::npos)
      << tested.err;
  e2e::RunResult extracted = Kelvor({"x", "VOLARC", "-C", "out2", "/e"});
  EXPECT_EQ(extracted.status, 2);
  EXPECT_NE(extracted.err.find("B.BIN : content differs"), std::string::npos);
}

// A FIFO (or a device) named like the set's manifest or mtree file is
// refused at once, never waited on while the run holds the lock.
TEST_F(SetE2E, ManifestThatIsAFifoIsRefusedWithoutWaiting) {
  PackMixed(true);
  int n = 0;
  for (const std::string own : {"VOLARC.sha256", "VOLARC.mtree"}) {
    SCOPED_TRACE(own);
    std::string saved = e2e::ReadFile(Path(own));
    fs::remove(Path(own));
    ASSERT_EQ(mkfifo(Path(own).c_str(), 0644), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"t", "VOLARC", "/e"},
          {"x", "VOLARC", "-C", "out" + std::to_string(n++), "/e"}}) {
      SCOPED_TRACE(args[0]);
      e2e::RunResult r = Kelvor(args);
      EXPECT_EQ(r.status, 2) << r.out << r.err;
      EXPECT_NE(r.err.find(own + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    }
    fs::remove(Path(own));
    e2e::WriteFile(Path(own), saved);
  }
}

TEST_F(SetE2E, KeepExistingKeepsAndReportsEachFile) {
  auto expected = PackMixed();
  fs::create_directories(Path("out"));
  e2e::WriteFile(Path("out/C.DAT"), "mine");
  e2e::RunResult run = Kelvor({"x", "VOLARC", "-C", "out", "-k", "/e"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("Existing file kept: C.DAT\n"), std::string::npos) << run.out;
  auto tree = trees::ReadTree(Path("out"));
  EXPECT_EQ(tree["C.DAT"], "mine");
  expected["C.DAT"] = "mine";
  EXPECT_EQ(tree, expected);
}

// Restored into the directory that holds the set, an entry named like a
// volume of it, existing or still to come (ignoring case, or as a directory
// on the way), is refused as d refuses it: a file made there would pass for
// a volume of the set. Into another directory such a name is a plain file.
TEST_F(SetE2E, EntryNamedLikeAVolumeOfTheSetRefusedBesideTheSet) {
  const std::vector<std::string> names = {"VOLARC.1", "volarc.12", "VOLARC.3\\X"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    fs::remove_all(Path("other"));
    e2e::WriteFile(Path("VOLARC.0"),
                   MakeEntry("FIRST!", "one") + MakeEntry(name + "!", "posing as a volume"));
    e2e::RunResult beside = Kelvor({"x", "VOLARC", "/e"});
    EXPECT_EQ(beside.status, 2) << beside.out;
    EXPECT_NE(beside.err.find("protected file"), std::string::npos) << beside.err;
    EXPECT_EQ(e2e::ListDir(dir_.path()), (std::vector<std::string>{"FIRST", "VOLARC.0"}));
    fs::remove(Path("FIRST"));

    e2e::RunResult elsewhere = Kelvor({"x", "VOLARC", "-C", "other"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    std::string restored = name;
    std::replace(restored.begin(), restored.end(), '\\', '/');
    for (char& c : restored) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(e2e::ReadFile(Path("other/" + restored)), "posing as a volume");
  }
}

// A name shown escaped (bytes from 0x80 on, under LC_ALL=C) takes up to four
// times its bytes: it is shown whole, down to the part that says why an
// entry was refused, as d shows it.
TEST_F(SetE2E, LongEscapedNamesShownWhole) {
  const std::string accents(30, '\x82');
  std::string escaped;
  for (int i = 0; i < 30; ++i) escaped += "\\x82";
  e2e::WriteFile(Path("VOLARC.0"),
                 MakeEntry(accents + "END!", "x") + MakeEntry(accents + "\\..\\X!", "y"));
  struct Case {
    const char* code;
    std::string line;  // on standard output
  };
  for (const Case& c :
       {Case{"x", "Restored: " + escaped + "END\n"}, Case{"t", "Checked: " + escaped + "END\n"}}) {
    SCOPED_TRACE(c.code);
    std::vector<std::string> args = {c.code, "VOLARC", "/e"};
    if (std::string(c.code) == "x") args.insert(args.end(), {"-C", "out"});
    e2e::RunResult run = Kelvor(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("entry " + escaped + "/../X : name refused"), std::string::npos)
        << run.err;
  }
}

TEST_F(SetE2E, LinksInTheTargetLeaveNothingOutside) {
  auto expected = PackSet({{"sub/a.txt", MakeData(DataKind::Text, 3000, 1)}}, 100000);
  (void)expected;
  // Stored names are base names; a link at a file's own place must be
  // replaced, never written through.
  fs::create_directories(Path("outside"));
  fs::create_directories(Path("out"));
  fs::create_symlink(Path("outside/victim"), Path("out/A.TXT"));
  e2e::RunResult run = Kelvor({"x", "VOLARC", "-C", "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(e2e::Exists(Path("outside/victim")));
  EXPECT_TRUE(e2e::ListDir(Path("outside")).empty());
  EXPECT_FALSE(fs::is_symlink(Path("out/A.TXT")));
  EXPECT_EQ(e2e::ReadFile(Path("out/A.TXT")), MakeData(DataKind::Text, 3000, 1));
}

}  // namespace
