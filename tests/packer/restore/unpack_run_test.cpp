// The unpacking run on the built programs: crafted volumes unpacked in a
// fresh directory each, checking the printed lines, the exit status and the
// files left behind, for whole, split, hostile and damaged volumes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "damaged_entries.h"
#include "e2e.h"
#include "expected_text.h"
#include "format/entry.h"
#include "platform/platform.h"
#include "set/digest.h"
#include "test_volumes.h"

using e2e::Exists;
using e2e::ListDir;
using e2e::ReadFile;
using e2e::TempDir;
using e2e::WriteFile;
using testvol::CONTINUATION;
using testvol::CONTINUES;
using testvol::MakeEntry;
using Names = std::vector<std::string>;

namespace {

e2e::RunResult Unpack(const std::string& dir, const std::vector<std::string>& args = {"VOL.0"},
                      const std::vector<std::string>& env = {},
                      const std::string& kelvor = e2e::kKelvor) {
  std::vector<std::string> argv = {kelvor, "d"};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::RunOptions options;
  options.cwd = dir;
  options.env = env;
  return e2e::Run(argv, options);
}

TEST(UnpackRun, ThreeCompressedFilesRestoredAndWorkFileRemoved) {
  TempDir dir;
  const std::string a = e2e::MakeData(e2e::DataKind::Text, 3000, 1);
  const std::string b = e2e::MakeData(e2e::DataKind::Binary, 7000, 2);
  const std::string c = e2e::MakeData(e2e::DataKind::Runs, 100, 3);
  WriteFile(dir / "VOL.0", MakeEntry("a.txt", e2e::ToskStream(a)) +
                               MakeEntry("B.bin", e2e::ToskStream(b)) +
                               MakeEntry("c", e2e::ToskStream(c)));
  e2e::RunResult r = Unpack(dir.path());
  EXPECT_EQ(r.status, EXIT_DONE) << r.out;
  std::size_t at_a = r.out.find(UnpackingLine("A.TXT"));
  std::size_t at_b = r.out.find(UnpackingLine("B.BIN"));
  std::size_t at_c = r.out.find(UnpackingLine("C"));
  ASSERT_NE(at_a, std::string::npos) << r.out;
  ASSERT_NE(at_b, std::string::npos) << r.out;
  ASSERT_NE(at_c, std::string::npos) << r.out;
  EXPECT_LT(at_a, at_b);
  EXPECT_LT(at_b, at_c);
  EXPECT_EQ(e2e::CountOf(r.out, Expected(Message::Unpacking)), 3);
  EXPECT_EQ(ListDir(dir.path()), (Names{"A.TXT", "B.BIN", "C", "VOL.0"}));
  EXPECT_EQ(ReadFile(dir / "A.TXT"), a);
  EXPECT_EQ(ReadFile(dir / "B.BIN"), b);
  EXPECT_EQ(ReadFile(dir / "C"), c);
}

TEST(UnpackRun, NestedNamePrintedUpperCaseAndDirectoriesCreated) {
  TempDir dir;
  const std::string x = e2e::MakeData(e2e::DataKind::Text, 500);
  const std::string y = "stored bytes";
  WriteFile(dir / "VOL.0", MakeEntry("data\\sub\\x.dat", e2e::ToskStream(x)) +
                               MakeEntry("data\\Other\\y.txt!", y));
  e2e::RunResult r = Unpack(dir.path());
  EXPECT_EQ(r.status, EXIT_DONE) << r.out;
  EXPECT_NE(r.out.find(UnpackingLine("DATA\\SUB\\X.DAT")), std::string::npos) << r.out;
  EXPECT_TRUE(e2e::EndsWith(r.out, UnpackingLine("DATA\\OTHER\\Y.TXT"))) << r.out;
  EXPECT_EQ(ListDir(dir / "DATA"), (Names{"OTHER", "SUB"}));
  EXPECT_EQ(ReadFile(dir / "DATA/SUB/X.DAT"), x);
  EXPECT_EQ(ReadFile(dir / "DATA/OTHER/Y.TXT"), y);
}

TEST(UnpackRun, StoredEntryWrittenStraightWithoutCommand) {
  TempDir dir;
  const std::string exe = e2e::MakeData(e2e::DataKind::Binary, 6000);
  WriteFile(dir / "VOL.0", MakeEntry("SETUP.EXE!", exe) + MakeEntry("empty!", ""));
  WriteFile(dir / "_", "left from before");  // removed by "del _" at the end
  e2e::RunResult r = Unpack(dir.path());
  EXPECT_EQ(r.status, EXIT_DONE) << r.out;
  // Nothing but the two entry lines follows the banner: tosk never ran.
  EXPECT_TRUE(e2e::EndsWith(r.out, UnpackingLine("SETUP.EXE") + UnpackingLine("EMPTY"))) << r.out;
  EXPECT_EQ(r.out.find("Source"), std::string::npos);
  EXPECT_EQ(ListDir(dir.path()), (Names{"EMPTY", "SETUP.EXE", "VOL.0"}));
  EXPECT_EQ(ReadFile(dir / "SETUP.EXE"), exe);
  EXPECT_EQ(ReadFile(dir / "EMPTY"), "");
}

TEST(UnpackRun, SplitCompressedFileJoinedThroughWorkFileOverTwoRuns) {
  TempDir dir;
  const std::string big = e2e::MakeData(e2e::DataKind::Text, 20000, 7);
  const std::string small = e2e::MakeData(e2e::DataKind::Runs, 300, 8);
  const std::string after = "after the split";
  const std::string stream = e2e::ToskStream(big);
  const std::size_t cut = stream.size() / 3;
  WriteFile(dir / "VOL.0", MakeEntry("small", e2e::ToskStream(small)) +
                               MakeEntry("big.txt", stream.substr(0, cut), CONTINUES));
  WriteFile(dir / "VOL.1",
            MakeEntry("big.txt", stream.substr(cut), CONTINUATION) + MakeEntry("after!", after));

  e2e::RunResult first = Unpack(dir.path(), {"VOL.0"});
  EXPECT_EQ(first.status, EXIT_DONE) << first.out;
  EXPECT_TRUE(e2e::EndsWith(first.out, UnpackingLine("BIG.TXT"))) << first.out;
  // The first part waits in the work file, and in its record; nothing is
  // expanded yet.
  EXPECT_EQ(ListDir(dir.path()), (Names{"SMALL", "VOL.0", "VOL.1", "_", "_.part"}));
  EXPECT_EQ(ReadFile(dir / "_"), stream.substr(0, cut));

  e2e::RunResult second = Unpack(dir.path(), {"VOL.1"});
  EXPECT_EQ(second.status, EXIT_DONE) << second.out;
  EXPECT_NE(second.out.find(UnpackingLine("BIG.TXT")), std::string::npos) << second.out;
  // The last entry is whole: the work file and the record go.
  EXPECT_EQ(ListDir(dir.path()), (Names{"AFTER", "BIG.TXT", "SMALL", "VOL.0", "VOL.1"}));
  EXPECT_EQ(ReadFile(dir / "BIG.TXT"), big);
  EXPECT_EQ(ReadFile(dir / "SMALL"), small);
  EXPECT_EQ(ReadFile(dir / "AFTER"), after);
}

TEST(UnpackRun, SplitStoredFileAppendedToItsOwnOutput) {
  TempDir dir;
  const std::string data = e2e::MakeData(e2e::DataKind::Random, 9000, 4);
  WriteFile(dir / "VOL.0", MakeEntry("dir\\part.bin!", data.substr(0, 4000), CONTINUES));
  WriteFile(dir / "VOL.1", MakeEntry("dir\\part.bin!", data.substr(4000), CONTINUATION));
  WriteFile(dir / "_", "work file of an earlier run");

  e2e::RunResult first = Unpack(dir.path(), {"VOL.0"});
  EXPECT_EQ(first.status, EXIT_DONE) << first.out;
  EXPECT_EQ(ReadFile(dir / "DIR/PART.BIN"), data.substr(0, 4000));
  // "del _" is skipped after a volume whose last entry continues.
  EXPECT_TRUE(Exists(dir / "_"));

  e2e::RunResult second = Unpack(dir.path(), {"VOL.1"});
  EXPECT_EQ(second.status, EXIT_DONE) << second.out;
  EXPECT_EQ(ReadFile(dir / "DIR/PART.BIN"), data);
  EXPECT_FALSE(Exists(dir / "_"));
}

// A continuation without its first part costs that entry alone: nothing is
// written under its name, the next entry is still restored, and the run
// names the volume to restore first.
TEST(UnpackRun, ContinuationWithoutEarlierPartWritesNothing) {
  struct Case {
    const char* what;
    std::string volume;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"compressed", MakeEntry("big.txt", "stream", CONTINUATION), {"VOL.0"}},
      {"stored", MakeEntry("d\\part.bin!", "bytes", CONTINUATION), {"VOL.0"}},
      {"english", MakeEntry("big.txt", "stream", CONTINUATION), {"VOL.0", "/e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "VOL.0", c.volume + MakeEntry("next!", "n"));
    e2e::RunResult r = Unpack(dir.path(), c.args);
    EXPECT_EQ(r.status, EXIT_FAILED);
    english = c.args.size() > 1;
    EXPECT_TRUE(e2e::EndsWith(r.out, Expected(Message::MissingPart) + UnpackingLine("NEXT")))
        << r.out;
    EXPECT_EQ(r.err,
              "kelvor: VOL.0: " + std::string(ReasonText(Reason::RestoreVolumeBefore)) + "\n");
    english = 0;
    EXPECT_EQ(ListDir(dir.path()), (Names{"NEXT", "VOL.0"}));
    EXPECT_EQ(ReadFile(dir / "NEXT"), "n");
  }
}

// The run over the second volume joins the work file that its record proves
// the first part (by length and digest), or, when no record names the
// entry, the work file as it stands. A record of this entry refuses the
// join when it proves the part is not this volume's: left by this same
// volume, or by a volume of the same set that is not the one numbered just
// before, or a work file that does not begin with the part recorded.
// Renamed and unnumbered volumes join.
TEST(UnpackRun, ContinuationJoinsWhatTheRecordDoesNotDisprove) {
  const std::string big = e2e::MakeData(e2e::DataKind::Text, 9000, 11);
  const std::string stream = e2e::ToskStream(big);
  const std::size_t cut = stream.size() / 2;
  const std::string first = stream.substr(0, cut);
  const std::string stale(cut, 'z');
  auto record = [&](const std::string& volume, const std::string& name, std::size_t length,
                    const std::string& data) {
    Sha256 sha;
    sha.Update(data.data(), data.size());
    return "kelvor part\n" + volume + "\n" + name + "\n" + std::to_string(length) + "\n" +
           DigestHex(sha.Finish()) + "\n";
  };
  struct Case {
    const char* what;
    std::string record;  // "" for none
    std::string work;    // the work file's bytes
    bool joins;
  };
  const std::vector<Case> cases = {
      {"no record", "", first, true},
      // A record of another part proves the work file is that part.
      {"another file's record", record("VOL.0", "OTHER.TXT", cut, first), first, false},
      {"a stored file's record", record("VOL.0", "BIG.TXT!", cut, first), first, false},
      {"a record cut short", record("VOL.0", "BIG.TXT", cut, first).substr(0, 40), first, true},
      {"not a record", "kelvor parts\nVOL.0\nBIG.TXT\n" + std::to_string(cut) + "\n", first, true},
      {"the volume before", record("VOL.0", "BIG.TXT", cut, first), first, true},
      // A join killed midway appended already: cut back to the part.
      {"a part with a join begun", record("VOL.0", "BIG.TXT", cut, first),
       first + stream.substr(cut, 100), true},
      {"the volume before, in another case", record("vol.0", "BIG.TXT", cut, first), first, true},
      {"a renamed set", record("DISKS.7", "BIG.TXT", cut, first), first, true},
      {"a volume without a number", record("FIRST", "BIG.TXT", cut, first), first, true},
      {"taken over from a work file", record("", "BIG.TXT", cut, first), first, true},
      // The work file no longer begins with the part recorded.
      {"a work file that is not the part", record("VOL.0", "BIG.TXT", cut, first), stale, false},
      {"a work file shorter than the part", record("VOL.0", "BIG.TXT", cut, first),
       first.substr(0, cut - 1), false},
      {"another volume of the set", record("VOL.5", "BIG.TXT", cut, first), first, false},
      {"this very volume", record("VOL.1", "BIG.TXT", cut, first), first, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "VOL.1", MakeEntry("big.txt", stream.substr(cut), CONTINUATION));
    WriteFile(dir / "_", c.work);
    if (!c.record.empty()) WriteFile(dir / "_.part", c.record);
    const Names before = ListDir(dir.path());
    e2e::RunResult r = Unpack(dir.path(), {"VOL.1"});
    if (c.joins) {
      EXPECT_EQ(r.status, EXIT_DONE) << r.out;
      EXPECT_EQ(ReadFile(dir / "BIG.TXT"), big);
      EXPECT_FALSE(Exists(dir / "_"));
    } else {
      EXPECT_EQ(r.status, EXIT_FAILED);
      EXPECT_TRUE(e2e::EndsWith(r.out, UnpackingLine("BIG.TXT") + Expected(Message::MissingPart)))
          << r.out;
      EXPECT_EQ(r.err, "kelvor: VOL.1: " + Fill(ReasonText(Reason::RestoreFirst), "VOL.0") + "\n");
      EXPECT_EQ(ListDir(dir.path()), before);
      EXPECT_EQ(ReadFile(dir / "_"), c.work);
      EXPECT_EQ(ReadFile(dir / "_.part"), c.record);
    }
  }
}

// A stored continuation with no record of its first part beside it (a
// first part left by another reader of the format): the file as it stands
// takes the continuation, and a warning line says the join is unproven. A
// file that already ends with the continuation (a finished join run again)
// is refused as before and left whole; a manifest beside the volume that
// the joined file contradicts leaves the file in place as it was.
TEST(UnpackRun, StoredContinuationWithoutARecordJoinsAsItStands) {
  const std::string raw = e2e::MakeData(e2e::DataKind::Random, 5000, 14);
  const std::string first = raw.substr(0, 1200);
  auto manifest_of = [](const std::string& data) {
    Sha256 sha;
    sha.Update(data.data(), data.size());
    return DigestHex(sha.Finish()) + "  D/RAW.BIN\n";
  };
  struct Case {
    const char* what;
    std::string in_place;
    std::string manifest;  // VOL.sha256, "" for none
    std::string result;    // D/RAW.BIN after the run
    int status;
  };
  const std::vector<Case> cases = {
      {"a first part", first, "", raw, EXIT_DONE},
      {"a first part the manifest agrees with", first, manifest_of(raw), raw, EXIT_DONE},
      {"a first part the manifest contradicts", first, manifest_of(raw + "x"), first, EXIT_FAILED},
      {"a file already joined", raw, "", raw, EXIT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "D").c_str(), 0777), 0);
    WriteFile(dir / "VOL.3", MakeEntry("d\\raw.bin!", raw.substr(1200), CONTINUATION));
    WriteFile(dir / "D/RAW.BIN", c.in_place);
    if (!c.manifest.empty()) WriteFile(dir / "VOL.sha256", c.manifest);
    e2e::RunResult r = Unpack(dir.path(), {"VOL.3"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(ReadFile(dir / "D/RAW.BIN") == c.result);
    EXPECT_EQ(ListDir(dir / "D"), (Names{"RAW.BIN"}));
    EXPECT_FALSE(Exists(dir / "_.part"));
    const std::string warning =
        "kelvor: D/RAW.BIN: " + std::string(ReasonText(Reason::PartNotOurs)) + "\n";
    if (c.status == EXIT_DONE) {
      EXPECT_EQ(r.err, warning);
    } else if (c.in_place == raw) {
      EXPECT_NE(r.out.find(Expected(Message::MissingPart)), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "kelvor: VOL.3: " + Fill(ReasonText(Reason::RestoreFirst), "VOL.2") + "\n");
    } else {
      const std::string why = Fill(ReasonText(Reason::SetMtreeDiffers), "VOL.sha256");
      EXPECT_EQ(r.err, "kelvor: D/RAW.BIN: " + Fill(ReasonText(Reason::NothingPlaced), why) + "\n");
    }
  }
}

// A run that joined a file and ended, made again (after a closed session
// nobody can tell whether it finished), gives the same files: the record it
// joined is kept until the next volume has joined the one it leaves. The
// last volume leaves no record: run again, its join is refused and the file
// it restored stays whole. Both kinds of split, one after the other.
TEST(UnpackRun, CompletedJoinRunAgainGivesTheSameFiles) {
  TempDir dir;
  const std::string big = e2e::MakeData(e2e::DataKind::Text, 20000, 12);
  const std::string raw = e2e::MakeData(e2e::DataKind::Random, 5000, 13);
  const std::string stream = e2e::ToskStream(big);
  const std::size_t cut = stream.size() / 3;
  WriteFile(dir / "VOL.0", MakeEntry("big.txt", stream.substr(0, cut), CONTINUES));
  WriteFile(dir / "VOL.1", MakeEntry("big.txt", stream.substr(cut), CONTINUATION) +
                               MakeEntry("raw!", raw.substr(0, 1500), CONTINUES));
  WriteFile(dir / "VOL.2", MakeEntry("raw!", raw.substr(1500), CONTINUATION));
  ASSERT_EQ(Unpack(dir.path(), {"VOL.0"}).status, EXIT_DONE);
  struct Step {
    const char* volume;
    const char* joined;  // the name the run over the volume joins
    std::string raw;     // RAW after it
    bool joins_again;    // a record is left to join from again
  };
  for (const Step& step :
       {Step{"VOL.1", "BIG.TXT", raw.substr(0, 1500), true}, Step{"VOL.2", "RAW", raw, false}}) {
    SCOPED_TRACE(step.volume);
    e2e::RunResult r = Unpack(dir.path(), {step.volume});
    EXPECT_EQ(r.status, EXIT_DONE) << r.out;
    const Names files = ListDir(dir.path());
    e2e::RunResult again = Unpack(dir.path(), {step.volume});
    EXPECT_EQ(again.status, step.joins_again ? EXIT_DONE : EXIT_FAILED) << again.out;
    EXPECT_EQ(again.out.find(Expected(Message::MissingPart)) != std::string::npos,
              !step.joins_again)
        << again.out;
    EXPECT_NE(again.out.find(UnpackingLine(step.joined)), std::string::npos) << again.out;
    EXPECT_EQ(ListDir(dir.path()), files);
    EXPECT_EQ(ReadFile(dir / "BIG.TXT"), big);
    EXPECT_EQ(ReadFile(dir / "RAW"), step.raw);
  }
  EXPECT_EQ(ListDir(dir.path()), (Names{"BIG.TXT", "RAW", "VOL.0", "VOL.1", "VOL.2"}));
}

// A chain of four volumes packed by kelvor c, each holding the end of one
// file and the start of the next, restored with d in every kind of order.
// Each file comes out byte for byte or not at all: a continuation whose
// first part is not at hand is refused, naming the volume to restore first,
// and a refused one restored later in the right order joins.
TEST(UnpackRun, ChainRestoredInAnyOrderNeverGivesAWrongFile) {
  struct Order {
    const char* what;
    std::vector<int> volumes;
    std::vector<int> refused;        // the runs (index into volumes) refused
    std::vector<std::string> whole;  // files restored at the end
    bool stored_only = false;        // the compressed form has its own row
    bool compressed_only = false;
  };
  const std::vector<Order> orders = {
      {"in order", {0, 1, 2, 3}, {}, {"F1", "F2", "F3"}},
      {"one skipped", {0, 1, 3}, {2}, {"F1"}},
      {"the first skipped", {1, 2, 3}, {0}, {"F2", "F3"}},
      {"one repeated", {0, 1, 1, 2, 3}, {}, {"F1", "F2", "F3"}, true},
      // The work file holds F2's first part by then: F1's join, made and
      // kept by the first run, is refused when run again.
      {"one repeated", {0, 1, 1, 2, 3}, {2}, {"F1", "F2", "F3"}, false, true},
      {"reversed", {3, 2, 1, 0}, {0, 1, 2}, {}},
      // The last volume left nothing to join from: refused, F3 left whole.
      {"a finished one run again", {0, 1, 2, 3, 3}, {4}, {"F1", "F2", "F3"}},
      // The run refused keeps the record it found for the join still to come.
      {"the skipped one after", {0, 2, 1, 2, 3}, {1}, {"F1", "F2", "F3"}, true},
      // One work file: F3's first part took the place of F1's, so F1's join
      // is refused (never made from F3's bytes) and F1 is not restored.
      {"the skipped one after", {0, 2, 1, 2, 3}, {1, 2}, {"F2", "F3"}, false, true},
  };
  for (bool stored : {false, true}) {
    TempDir set;
    std::map<std::string, std::string> files;
    std::string script;
    for (int n = 1; n <= 3; ++n) {
      // Built in two steps: "F" + std::to_string(n) trips a false
      // -Wstringop-overflow in GCC 12.
      std::string name = "F";
      name += std::to_string(n);
      files[name] = e2e::MakeData(e2e::DataKind::Random, 50000, 40 + n);
      WriteFile(set / name, files[name]);
      script += name + (stored ? "!\n" : "\n");
    }
    WriteFile(set / "L.TXT", script);
    // A compressed file of random bytes grows by an eighth: each file
    // spans two volumes either way.
    const std::string capacity = stored ? "/m40000" : "/m45000";
    ASSERT_EQ(e2e::Run({e2e::kKelvor, "c", "L", capacity}, e2e::InDir(set.path())).status, 0);
    ASSERT_TRUE(Exists(set / "VOLARC.3"));
    ASSERT_FALSE(Exists(set / "VOLARC.4"));
    for (const Order& order : orders) {
      if (stored ? order.compressed_only : order.stored_only) continue;
      SCOPED_TRACE(std::string(order.what) + (stored ? ", stored" : ", compressed"));
      TempDir dir;
      for (std::size_t run = 0; run < order.volumes.size(); ++run) {
        const int v = order.volumes[run];
        const std::string volume = "VOLARC." + std::to_string(v);
        WriteFile(dir / volume, ReadFile(set / volume));
        e2e::RunResult r = Unpack(dir.path(), {volume});
        bool refused =
            std::find(order.refused.begin(), order.refused.end(), run) != order.refused.end();
        SCOPED_TRACE(volume);
        if (refused) {
          EXPECT_EQ(r.status, EXIT_FAILED) << r.out << r.err;
          EXPECT_NE(r.out.find(Expected(Message::MissingPart)), std::string::npos) << r.out;
          const std::string before =
              v == 0 ? ReasonText(Reason::RestoreVolumeBefore)
                     : Fill(ReasonText(Reason::RestoreFirst), "VOLARC." + std::to_string(v - 1));
          EXPECT_EQ(r.err, "kelvor: " + volume + ": " + before + "\n");
        } else {
          EXPECT_EQ(r.status, EXIT_DONE) << r.out << r.err;
        }
        std::remove((dir / volume).c_str());
        // Never a wrong file: whatever stands under a file's name is whole,
        // or the first part of a stored split.
        for (const auto& [name, data] : files) {
          if (!Exists(dir / name)) continue;
          const std::string got = ReadFile(dir / name);
          EXPECT_TRUE(got == data || (stored && data.compare(0, got.size(), got) == 0))
              << name << " holds " << got.size() << " bytes that are not its own";
        }
      }
      for (const auto& [name, data] : files) {
        bool whole = std::find(order.whole.begin(), order.whole.end(), name) != order.whole.end();
        EXPECT_EQ(Exists(dir / name) && ReadFile(dir / name) == data, whole) << name;
      }
    }
  }
}

TEST(UnpackRun, VolumeNotFound) {
  TempDir dir;
  e2e::RunResult r = Unpack(dir.path(), {});
  EXPECT_NE(r.status, EXIT_DONE);
  EXPECT_NE(r.out.find(Expected(Message::VolumeNotFound)), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(Expected(Message::Unpacking)), std::string::npos);
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TEST(UnpackRun, EmptyVolumeRestoresNothingAndRemovesWorkFile) {
  TempDir dir;
  WriteFile(dir / "VOL.0", "");
  WriteFile(dir / "_", "stale");
  WriteFile(dir / "_.part", "kelvor part\n0\nX\n5\nstale");
  e2e::RunResult r = Unpack(dir.path());
  EXPECT_EQ(r.status, EXIT_DONE) << r.out;
  EXPECT_EQ(r.out.find(Expected(Message::Unpacking)), std::string::npos);
  EXPECT_EQ(ListDir(dir.path()), (Names{"VOL.0"}));
}

TEST(UnpackNames, Cp437NameBecomesUtf8OnDiskAndFollowsTheConsole) {
  // 0x82 is é and 0x9A Ü: upper-casing leaves them alone.
  const std::string stored = "r\x82p\\caf\x82\x9A.txt";
  const std::string shown = "R\x82P\\CAF\x82\x9A.TXT";
  const std::string data = e2e::MakeData(e2e::DataKind::Text, 700);
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "C.UTF-8" : "C");
    TempDir dir;
    WriteFile(dir / "VOL.0", MakeEntry(stored, e2e::ToskStream(data)) + MakeEntry("x\x82!", "s"));
    e2e::RunResult r = Unpack(dir.path(), {"VOL.0"}, {utf8 ? "LC_ALL=C.UTF-8" : "LC_ALL=C"});
    EXPECT_EQ(r.status, EXIT_DONE) << r.out;
    EXPECT_EQ(ReadFile(dir / "R\xC3\xA9P/CAF\xC3\xA9\xC3\x9C.TXT"), data);
    EXPECT_EQ(ReadFile(dir / "X\xC3\xA9"), "s");
    if (utf8) {
      EXPECT_NE(r.out.find(UnpackingLine("R\xC3\xA9P\\CAF\xC3\xA9\xC3\x9C.TXT")), std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find(shown), std::string::npos);
    } else {
      // Outside a UTF-8 console the bytes 0x80..0x9F are shown escaped:
      // they are C1 controls to an 8-bit terminal (0x9B is CSI).
      EXPECT_NE(r.out.find(UnpackingLine("R\\x82P\\CAF\\x82\\x9A.TXT")), std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find(shown), std::string::npos);
    }
  }
}

TEST(UnpackSafety, HostileNamesRefusedLeavingNothingOutside) {
  const std::vector<std::string> names = {
      "..\\X",   "\\ETC\\X", "C:X",    "A\\..\\..\\X", "../X",      "/ETC/X", "A/../../X",
      "A\\../X", "C:\\X",    "..",     "A\\.\\X",      "A\\\\X",    "X\\",    "_",
      "d:..\\X", "A\x1B]X",  "_.part", "_.Part.New",   "_.PART\\X",
  };
  const std::string good = "kept";
  for (const std::string& name : names) {
    for (bool stored : {true, false}) {
      SCOPED_TRACE(name + (stored ? " stored" : " compressed"));
      TempDir top;
      ASSERT_EQ(mkdir((top / "work").c_str(), 0777), 0);
      const std::string work = top / "work";
      WriteFile(work + "/VOL.0", MakeEntry("good.txt!", good) +
                                     MakeEntry(stored ? name + "!" : name, "data") +
                                     MakeEntry("later!", "later"));
      e2e::RunResult r = Unpack(work);
      EXPECT_EQ(r.status, EXIT_FAILED);
      // Upper-cased, "\\" shown as "/" as x shows names, and ESC shown as
      // text rather than sent to the terminal.
      std::string shown;
      for (char c : name) {
        if (c == '\x1B') {
          shown += "\\x1B";
        } else if (c == '\\') {
          shown += '/';
        } else {
          shown += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
      }
      // kelvor's own names are refused as reserved, the others as unsafe.
      Message refusal = name[0] == '_' ? Message::ReservedName : Message::UnsafeName;
      EXPECT_TRUE(e2e::EndsWith(r.out, Expected(refusal, shown))) << r.out;
      EXPECT_EQ(r.out.find(UnpackingLine(name)), std::string::npos);
      // The entry before stays; nothing of the hostile one or after it.
      EXPECT_EQ(ListDir(top.path()), (Names{"work"}));
      EXPECT_EQ(ListDir(work), (Names{"GOOD.TXT", "VOL.0"}));
      EXPECT_EQ(ReadFile(work + "/GOOD.TXT"), good);
      EXPECT_FALSE(Exists("/ETC"));
    }
  }
}

// The detail of the damaged-volume message: the entry's name, or its
// number (3, after the two good entries) when its name was not read whole.
std::string DamageDetail(const DamageCase& c) {
  if (c.name.empty())
    return std::string(
               "entr\x82"
               "e 3 : ") +
           EntryErrorText(c.error);
  return c.name + " : " + EntryErrorText(c.error);
}

TEST(UnpackDamage, EachKindRefusedNamingVolumeAndEntry) {
  const std::string ok_data = e2e::MakeData(e2e::DataKind::Text, 3000, 5);
  const std::string good =
      MakeEntry("ok.txt!", "fine") + MakeEntry("packed.txt", e2e::ToskStream(ok_data));
  for (const DamageCase& c : DamagedEntries()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "VOL.0", good + c.bytes);
    e2e::RunResult r = Unpack(dir.path());
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_TRUE(e2e::EndsWith(r.out, Expected(Message::DamagedVolume, "VOL.0", DamageDetail(c))))
        << r.out;
    // Files restored before the damage stay; nothing of the damaged entry,
    // and no work file.
    EXPECT_EQ(ListDir(dir.path()), (Names{"OK.TXT", "PACKED.TXT", "VOL.0"}));
    EXPECT_EQ(ReadFile(dir / "PACKED.TXT"), ok_data);
  }
}

TEST(UnpackDamage, EntryAfterSplitFirstPartRemovesWorkFile) {
  TempDir dir;
  WriteFile(dir / "VOL.0", MakeEntry("ok.txt!", "fine") +
                               MakeEntry("split", "first part", CONTINUES) +
                               MakeEntry("extra!", "x"));
  e2e::RunResult r = Unpack(dir.path());
  EXPECT_EQ(r.status, EXIT_FAILED);
  DamageCase c = {"", "", EntryError::NotLast, ""};
  EXPECT_TRUE(e2e::EndsWith(r.out, Expected(Message::DamagedVolume, "VOL.0", DamageDetail(c))))
      << r.out;
  EXPECT_EQ(ListDir(dir.path()), (Names{"OK.TXT", "VOL.0"}));
}

TEST(UnpackDamage, RefusedContinuationKeepsEarlierPartForARetry) {
  // The work file from the previous volume survives a refused first entry,
  // so the run can be repeated with a sound copy of the volume.
  TempDir dir;
  WriteFile(dir / "_", "first part");
  WriteFile(dir / "VOL.1", testvol::Head("BIG.TXT", CONTINUATION) + "\x01");
  e2e::RunResult r = Unpack(dir.path(), {"VOL.1"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  DamageCase c = {"", "", EntryError::CutLength, "BIG.TXT"};
  EXPECT_TRUE(e2e::EndsWith(r.out, Expected(Message::DamagedVolume, "VOL.1", DamageDetail(c))))
      << r.out;
  EXPECT_EQ(ReadFile(dir / "_"), "first part");
}

// A kelvor of its own in bin/, so that the tosk beside it can be chosen.
std::string KelvorIn(const TempDir& top, const std::string& tosk_script) {
  const std::string bin = top / "bin";
  mkdir(bin.c_str(), 0777);
  WriteFile(bin + "/kelvor", ReadFile(e2e::kKelvor));
  chmod((bin + "/kelvor").c_str(), 0755);
  if (!tosk_script.empty()) {
    WriteFile(bin + "/tosk", tosk_script);
    chmod((bin + "/tosk").c_str(), 0755);
  }
  return bin + "/kelvor";
}

// No tosk at all ends the run at the first compressed entry: nothing after
// it could be restored either. The entries before it stay, and standard
// error says why: tosk is found neither beside kelvor nor on PATH.
TEST(UnpackFailures, ExpansionThatCannotStartEndsTheRun) {
  TempDir top;
  const std::string kelvor = KelvorIn(top, "");
  const std::string work = top / "work";
  mkdir(work.c_str(), 0777);
  WriteFile(work + "/VOL.0", MakeEntry("ok!", "fine") + MakeEntry("file.txt", "stream") +
                                 MakeEntry("later!", "later"));
  e2e::RunResult r = Unpack(work, {"VOL.0"}, {"PATH=" + (top / "nowhere")}, kelvor);
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_TRUE(e2e::EndsWith(r.out, Expected(Message::CommandFailed))) << r.out;
  EXPECT_EQ(r.err, DetailLine("tosk", ReasonText(Reason::ToskNotFound)));
  EXPECT_EQ(ListDir(work), (Names{"OK", "VOL.0"}));
}

// A tosk that runs and fails on one file among three costs that file only:
// the failure is named with tosk's status, what tosk wrote is removed, a
// file that stood under that name before stays as it was (even read-only),
// the other entries are restored, and the run ends with status 2.
TEST(UnpackFailures, OneFailingFileAmongThreeReportedAndTheRestRestored) {
  // Fails on FAIL.TXT (told by its bytes: the destination it is given is
  // a descriptor) after writing part of it; expands the others by copying
  // the work file, which holds the plain bytes here.
  const std::string tosk =
      "#!/bin/sh\n"
      "case \"$(/bin/cat \"$2\")\" in second) echo partial > \"$3\"; exit 3;; esac\n"
      "/bin/cat \"$2\" > \"$3\"\n";
  struct Case {
    const char* what;
    bool existing;  // a read-only FAIL.TXT of the user's stands there
  };
  for (const Case& c : {Case{"new file", false}, Case{"existing read-only file", true}}) {
    SCOPED_TRACE(c.what);
    TempDir top;
    const std::string kelvor = KelvorIn(top, tosk);
    const std::string work = top / "work";
    mkdir(work.c_str(), 0777);
    WriteFile(work + "/VOL.0", MakeEntry("one.txt", "first") + MakeEntry("fail.txt", "second") +
                                   MakeEntry("three.txt", "third"));
    Names expected = {"FAIL.TXT", "ONE.TXT", "THREE.TXT", "VOL.0"};
    if (c.existing) {
      WriteFile(work + "/FAIL.TXT", "the user's own");
      chmod((work + "/FAIL.TXT").c_str(), 0444);
    } else {
      expected.erase(expected.begin());
    }
    e2e::RunResult r = Unpack(work, {"VOL.0"}, {"PATH=" + (top / "nowhere")}, kelvor);
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_NE(r.out.find("\nErreur : TOSK a \x82"
                         "chou\x82 sur FAIL.TXT (statut de sortie 3)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(UnpackingLine("THREE.TXT")), std::string::npos) << r.out;
    EXPECT_EQ(ListDir(work), expected);
    EXPECT_EQ(ReadFile(work + "/ONE.TXT"), "first");
    EXPECT_EQ(ReadFile(work + "/THREE.TXT"), "third");
    if (c.existing) {
      EXPECT_EQ(ReadFile(work + "/FAIL.TXT"), "the user's own");
    }
  }
}

// Someone who can write into the target swaps, while tosk starts, the
// entry's directory for a link out of the target, or the temporary itself
// for a link to a file outside. tosk is given the file kelvor holds, so
// nothing outside is written either way. With the directory swapped, the
// file is whole in the directory kelvor holds (moved, it is still the one
// kelvor walked into); with the temporary swapped, its name no longer holds
// kelvor's file, so nothing is renamed into place and the run fails naming
// the entry (status 2), leaving the link as it found it.
TEST(UnpackSafety, SwapWhileToskStartsWritesNothingOutside) {
  const std::string data = e2e::MakeData(e2e::DataKind::Text, 200000, 7);
  struct Case {
    const char* what;
    const char* swap;  // shell commands run in the target before tosk
    int status;
    Names sub_real;  // what SUB.real holds afterwards (empty: not made)
    Names sub;       // what SUB holds afterwards
  };
  const std::vector<Case> cases = {
      {"directory swapped for a link",
       "mv SUB SUB.real && ln -s ../outside SUB",
       EXIT_DONE,
       {"BIG.TXT"},
       {}},
      {"temporary swapped for a link",
       "t=$(ls -A SUB) && mv \"SUB/$t\" SUB/MOVED && ln -s ../../outside/victim \"SUB/$t\"",
       EXIT_FAILED,
       {},
       {".BIG.TXT.kelvor-000000", "MOVED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    const std::string tosk =
        std::string("#!/bin/sh\n") + c.swap + " || exit 9\nexec '" + e2e::kTosk + "' \"$@\"\n";
    const std::string kelvor = KelvorIn(top, tosk);
    const std::string work = top / "work";
    const std::string outside = top / "outside";
    mkdir(work.c_str(), 0777);
    mkdir(outside.c_str(), 0777);
    WriteFile(outside + "/victim", "not yours");
    WriteFile(work + "/VOL.0", MakeEntry("sub\\big.txt", e2e::ToskStream(data)));
    e2e::RunResult r = Unpack(work, {"VOL.0"}, {}, kelvor);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(ListDir(outside), Names{"victim"});
    EXPECT_EQ(ReadFile(outside + "/victim"), "not yours");
    if (!c.sub_real.empty()) {
      EXPECT_EQ(ListDir(work + "/SUB.real"), c.sub_real);
      EXPECT_TRUE(ReadFile(work + "/SUB.real/BIG.TXT") == data);
    } else {
      EXPECT_EQ(ListDir(work + "/SUB"), c.sub);
      // tosk wrote the file kelvor held, wherever its name went.
      EXPECT_TRUE(ReadFile(work + "/SUB/MOVED") == data);
      EXPECT_NE(r.out.find(Expected(Message::CannotWrite, "SUB/BIG.TXT",
                                    ReasonText(Reason::TemporaryReplaced))),
                std::string::npos)
          << r.out;
    }
  }
}

// A temporary under the name d takes first, left by another run that is
// still writing it (x into a directory above, holding another lock) and so
// held locked by it, is passed over: d takes the next name and the other
// run's file stays whole. An unlocked one is a killed run's leftover and
// goes. The test process holds the lock, as the other run would.
TEST(UnpackSafety, TemporaryAnotherRunHoldsLockedIsNeverSwept) {
  const std::string data = e2e::MakeData(e2e::DataKind::Binary, 5000, 8);
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "left by a killed run");
    TempDir dir;
    const std::string other = dir / ".BIG.BIN.kelvor-000000";
    WriteFile(dir / "VOL.0", MakeEntry("big.bin", e2e::ToskStream(data)));
    WriteFile(other, "another run's bytes");
    int held = open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (locked) {
      ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    }
    e2e::RunResult r = Unpack(dir.path());
    close(held);
    EXPECT_EQ(r.status, EXIT_DONE) << r.out << r.err;
    EXPECT_TRUE(ReadFile(dir / "BIG.BIN") == data);
    if (locked) {
      EXPECT_EQ(ListDir(dir.path()), (Names{".BIG.BIN.kelvor-000000", "BIG.BIN", "VOL.0"}));
      EXPECT_EQ(ReadFile(other), "another run's bytes");
    } else {
      EXPECT_EQ(ListDir(dir.path()), (Names{"BIG.BIN", "VOL.0"}));
    }
  }
}

}  // namespace
