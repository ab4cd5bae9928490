// d on the built programs where the volume's name proves nothing: volumes
// fed one per run through a pipe (/dev/stdin) or a named FIFO, in every
// order of a four-volume chain; a file that cannot be written among
// others; a stop before the first entry; and the records a stop at the
// end of a set may leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "expected_text.h"
#include "format/names.h"
#include "platform/exit_status.h"
#include "test_volumes.h"

using e2e::Exists;
using e2e::ListDir;
using e2e::ReadFile;
using e2e::TempDir;
using e2e::WriteFile;
using Names = std::vector<std::string>;
using testvol::MakeEntry;

namespace {

// Three files of 50000 bytes in four volumes, each file split across two.
struct Chain {
  TempDir set;
  std::map<std::string, std::string> files;

  explicit Chain(bool stored) {
    std::string script;
    for (int n = 1; n <= 3; ++n) {
      std::string name = "F";
      name += std::to_string(n);
      files[name] = e2e::MakeData(e2e::DataKind::Random, 50000, 60 + n);
      WriteFile(set / name, files[name]);
      script += name + (stored ? "!\n" : "\n");
    }
    WriteFile(set / "L.TXT", script);
    // Compressed random bytes grow by an eighth: each file spans two
    // volumes either way.
    EXPECT_EQ(e2e::Kelvor(set.path(), {"c", "L", stored ? "/m40000" : "/m45000"}).status, 0);
    EXPECT_TRUE(Exists(set / "VOLARC.3"));
    EXPECT_FALSE(Exists(set / "VOLARC.4"));
  }
  std::string Volume(int n) const { return ReadFile(set / ("VOLARC." + std::to_string(n))); }
};

enum class Form { Pipe, Fifo };

// One d run over a volume's bytes that reach it through a pipe as
// /dev/stdin, or through the FIFO dir/PIPE; its exit status.
int RestoreStreamed(const std::string& dir, const std::string& bytes, Form form,
                    const std::string& log) {
  if (form == Form::Pipe) {
    e2e::RunOptions options = e2e::InDir(dir);
    options.input = bytes;
    e2e::RunResult r = e2e::Run({e2e::kKelvor, "d", "/dev/stdin"}, options);
    WriteFile(log, r.out + r.err);
    return r.status;
  }
  e2e::Background run;
  run.Start({e2e::kKelvor, "d", "PIPE"}, dir, log);
  int fifo = run.OpenFifoForWriting(dir + "/PIPE");
  if (fifo < 0) return -1;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fifo, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fifo);
  return run.Wait();
}

// Volumes restored one per run, each read from a pipe or a FIFO: the
// record's part (name, length, digest) proves each join, so in order every
// file is restored whole; in any other order a join without its part is
// refused and no file ever holds bytes that are not its own.
TEST(StreamedVolumes, JoinInOrderAndNeverGiveAWrongFileOutOfOrder) {
  for (bool stored : {false, true}) {
    Chain chain(stored);
    std::vector<std::string> volumes;
    for (int n = 0; n < 4; ++n) volumes.push_back(chain.Volume(n));
    for (Form form : {Form::Pipe, Form::Fifo}) {
      std::vector<int> order = {0, 1, 2, 3};
      do {
        std::string what = std::string(stored ? "stored" : "compressed") +
                           (form == Form::Pipe ? ", pipe, order " : ", FIFO, order ");
        for (int v : order) what += std::to_string(v);
        SCOPED_TRACE(what);
        TempDir dir, logs;
        if (form == Form::Fifo) {
          ASSERT_EQ(mkfifo((dir / "PIPE").c_str(), 0666), 0);
        }
        const bool in_order = std::is_sorted(order.begin(), order.end());
        for (int v : order) {
          int status = RestoreStreamed(dir.path(), volumes[v], form, logs / "log");
          const std::string log = ReadFile(logs / "log");
          if (in_order) {
            EXPECT_EQ(status, EXIT_DONE) << "volume " << v << "\n" << log;
          } else {
            EXPECT_TRUE(status == EXIT_DONE || status == EXIT_FAILED) << status << "\n" << log;
          }
          // Whatever stands under a file's name is whole, or the first
          // part of a stored split waiting for its continuation.
          for (const auto& [name, data] : chain.files) {
            if (!Exists(dir / name)) continue;
            const std::string got = ReadFile(dir / name);
            EXPECT_TRUE(got == data || (stored && got.size() < data.size() &&
                                        data.compare(0, got.size(), got) == 0))
                << name << " holds " << got.size() << " bytes that are not its own";
          }
          EXPECT_FALSE(Exists(dir / "_.lock"));
        }
        if (in_order) {
          for (const auto& [name, data] : chain.files) {
            EXPECT_TRUE(Exists(dir / name) && ReadFile(dir / name) == data) << name;
          }
          Names left = ListDir(dir.path());
          std::erase(left, std::string("PIPE"));
          EXPECT_EQ(left, (Names{"F1", "F2", "F3"}));
        }
      } while (std::next_permutation(order.begin(), order.end()));
    }
  }
}

// A file that cannot be written (a directory, or a file where a directory
// is needed, in its place) is named with its cause and costs that file
// alone: the rest of the volume is restored and the run ends with status 2.
TEST(UnpackGoesOn, PastAFileItCannotWrite) {
  const std::string b = e2e::MakeData(e2e::DataKind::Text, 3000, 2);
  struct Case {
    const char* what;
    std::string first;    // the volume's first entry
    const char* blocker;  // made in the target before the run
    bool directory;       // the blocker is a directory, else a file
    const char* reason;
    const char* shown;  // the entry's name in messages
  };
  const std::vector<Case> cases = {
      {"a directory in place of a compressed file", MakeEntry("a.txt", e2e::ToskStream("one\n")),
       "A.TXT", true, "Is a directory", "A.TXT"},
      {"a directory in place of a stored file", MakeEntry("a.txt!", "one\n"), "A.TXT", true,
       "Is a directory", "A.TXT"},
      {"a file in place of a directory", MakeEntry("sub\\a.txt!", "one\n"), "SUB", false,
       "Not a directory", "SUB/A.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "VOLARC.0",
              c.first + MakeEntry("b.txt", e2e::ToskStream(b)) + MakeEntry("c.txt!", "three\n"));
    if (c.directory) {
      ASSERT_EQ(mkdir((dir / c.blocker).c_str(), 0777), 0);
    } else {
      WriteFile(dir / c.blocker, "the user's");
    }
    e2e::RunResult r = e2e::Kelvor(dir.path(), {"d", "VOLARC.0", "/e"});
    EXPECT_EQ(r.status, EXIT_FAILED) << r.out << r.err;
    EXPECT_NE(r.out.find("cannot write "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    EXPECT_EQ(r.err, std::string("kelvor: ") + c.shown + ": " + c.reason + "\n");
    EXPECT_TRUE(ReadFile(dir / "B.TXT") == b);
    EXPECT_EQ(ReadFile(dir / "C.TXT"), "three\n");
    if (c.directory) {
      EXPECT_TRUE(ListDir(dir / c.blocker).empty());
    } else {
      EXPECT_EQ(ReadFile(dir / c.blocker), "the user's");
    }
    Names expected = {c.blocker, "B.TXT", "C.TXT", "VOLARC.0"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(dir.path()), expected);
  }
}

// A stop that comes once the lock is held and before any entry is read
// (the volume a FIFO nobody has written to yet) leaves no lock file: the
// stop is handled from before the lock is taken.
TEST(UnpackStop, BeforeTheFirstEntryLeavesNoLock) {
  for (const char* code : {"d", "x"}) {
    SCOPED_TRACE(code);
    TempDir dir, logs;
    ASSERT_EQ(mkfifo((dir / "PIPE.0").c_str(), 0666), 0);
    e2e::Background run;
    run.Start({e2e::kKelvor, code, "PIPE.0", "/e"}, dir.path(), logs / "log");
    ASSERT_TRUE(run.WaitForLock(dir / "_.lock")) << ReadFile(logs / "log");
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 128 + SIGINT) << ReadFile(logs / "log");
    EXPECT_EQ(ListDir(dir.path()), Names{"PIPE.0"});
  }
}

// A record of a join left by a run stopped as it ended its last volume
// (_.part.old, with the work file it proved gone): the run over that volume
// again refuses the join it cannot make, leaves the whole file as it is,
// and takes the dead record away, so that nothing stands in the way after.
TEST(UnpackStop, LeftoverOldRecordOfAFinishedSetGoes) {
  Chain chain(false);
  TempDir dir;
  for (int v = 0; v < 4; ++v) {
    const std::string volume = "VOLARC." + std::to_string(v);
    WriteFile(dir / volume, chain.Volume(v));
    if (v == 3) WriteFile(dir / "saved", ReadFile(dir / "_.part"));
    ASSERT_EQ(e2e::Kelvor(dir.path(), {"d", volume}).status, EXIT_DONE) << volume;
  }
  ASSERT_FALSE(Exists(dir / "_.part"));
  ASSERT_FALSE(Exists(dir / "_"));
  std::rename((dir / "saved").c_str(), (dir / "_.part.old").c_str());
  e2e::RunResult again = e2e::Kelvor(dir.path(), {"d", "VOLARC.3"});
  EXPECT_EQ(again.status, EXIT_FAILED) << again.out << again.err;
  EXPECT_FALSE(Exists(dir / "_.part.old"));
  for (const auto& [name, data] : chain.files) EXPECT_TRUE(ReadFile(dir / name) == data) << name;
  EXPECT_EQ(ListDir(dir.path()),
            (Names{"F1", "F2", "F3", "VOLARC.0", "VOLARC.1", "VOLARC.2", "VOLARC.3"}));
}

}  // namespace

namespace {

// A listing beside the volume that cannot be read proves nothing against
// the files: it is named, every file is restored, and the run ends with
// status 2.
TEST(UnpackChecks, UnreadableListingIsNamedAndTheFilesRestored) {
  struct Case {
    const char* file;
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"VOLARC.sha256", "not a digest line\n", "manifest unreadable"},
      {"VOLARC.mtree", "./A.TXT type=file size=x\n", "line 1 cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    WriteFile(dir / "VOLARC.0", MakeEntry("a.txt!", "one\n") + MakeEntry("b.txt!", "two\n"));
    WriteFile(dir / c.file, c.text);
    e2e::RunResult r = e2e::Kelvor(dir.path(), {"d", "VOLARC.0", "/e"});
    EXPECT_EQ(r.status, EXIT_FAILED) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("kelvor: ") + c.file + ": " + c.reason), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(dir / "A.TXT"), "one\n");
    EXPECT_EQ(ReadFile(dir / "B.TXT"), "two\n");
  }
}

}  // namespace
