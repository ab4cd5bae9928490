// The parts behind x's added options, one by one: the search for the next
// acceptable entry after damage, name patterns, and BASE.mtree written and
// read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "e2e.h"
#include "platform/platform.h"
#include "restore/entry_scan.h"
#include "restore/name_patterns.h"
#include "restore/restored_facts.h"
#include "set/mtree.h"
#include "test_volumes.h"

namespace {

using testvol::MakeEntry;

// Searches bytes written to a file from `from`.
long long Search(const std::string& bytes, long long from) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "v", bytes);
  int fd = open((dir / "v").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  long long at = FindNextEntry(platform, fd, from, static_cast<long long>(bytes.size()));
  close(fd);
  return at;
}

TEST(FindNextEntry, ResumesAtTheNextEntryTheChecksAccept) {
  std::string a = MakeEntry("A.TXT", std::string(300, 'a'));
  std::string b = MakeEntry("DIR\\B.TXT", std::string(500, 'b'));
  std::string c = MakeEntry("C.BIN!", std::string(200, 'c'));
  std::string d = MakeEntry("D.TXT", std::string(100, 'd'), testvol::CONTINUES);
  // A head inside data that looks whole but leads nowhere: its length ends
  // neither at the volume's end nor at another head.
  std::string lure = MakeEntry("LURE.TXT", std::string(10, 'x')) + std::string(40, '\x01');
  std::string with_lure = MakeEntry("E.TXT", lure + std::string(60, 'e'));
  auto at = [](const std::vector<std::string>& parts, std::size_t index) {
    long long offset = 0;
    for (std::size_t i = 0; i < index; ++i) offset += static_cast<long long>(parts[i].size());
    return offset;
  };
  struct Case {
    const char* what;
    std::vector<std::string> parts;
    long long from;
    long long found;
  };
  std::vector<std::string> abc = {a, b, c};
  std::string broken_b = b;
  broken_b[1] = '\xC0';  // both flags
  const Case cases[] = {
      {"from a head, the next one", abc, 1, at(abc, 1)},
      {"a damaged head is passed over", {a, broken_b, c}, at(abc, 1), at(abc, 2)},
      {"the last entry, whose data ends the volume", abc, at(abc, 2), at(abc, 2)},
      {"past the last head, nothing", abc, at(abc, 2) + 1, -1},
      {"an entry that continues only at the volume's end", {a, d, c}, 1, at({a, d, c}, 2)},
      {"a lure inside data", {with_lure, c}, 1, static_cast<long long>(with_lure.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    for (const std::string& part : c.parts) bytes += part;
    EXPECT_EQ(Search(bytes, c.from), c.found);
  }
}

TEST(FindNextEntry, ASearchAcrossTheScanWindowFindsAHeadOnItsBoundary) {
  // The second head straddles the 256 KiB window.
  std::string first = MakeEntry("BIG.BIN!", std::string(256 * 1024 - 20, '\x05'));
  std::string second = MakeEntry("NEXT.TXT", "next");
  EXPECT_EQ(Search(first + second, 1), static_cast<long long>(first.size()));
}

TEST(NamePatterns, MatchStoredNamesCaseBlindWithEitherSeparator) {
  struct Case {
    const char* pattern;
    const char* stored;
    bool chosen;
  };
  const Case cases[] = {
      {"docs/readme.txt", "DOCS\\README.TXT", true},
      {"DOCS\\README.TXT", "DOCS\\README.TXT", true},
      {"*.txt", "DOCS\\NOTES\\TODO.TXT", true},
      {"docs", "DOCS\\NOTES\\TODO.TXT", true},
      {"doc", "DOCS\\README.TXT", false},
      {"readme.txt", "DOCS\\README.TXT", false},
      {"caf?.txt", "CAF\x82.TXT", true},              // one code page 437 character
      {"caf\xC3\xA9.txt", "CAF\x82.TXT", true},       // typed in UTF-8
      {"caf\xE2\x82\xAC.txt", "CAF\x82.TXT", false},  // a character code page 437 lacks
      {"f[0-9].dat", "F7.DAT", true},
      {"f[!0-9].dat", "F7.DAT", false},
  };
  for (const Case& c : cases) {
    NamePatterns patterns({c.pattern});
    EXPECT_EQ(patterns.Chosen(c.stored), c.chosen) << c.pattern << " on " << c.stored;
    EXPECT_EQ(patterns.Unused().empty(), c.chosen) << c.pattern;
  }
  NamePatterns none({});
  EXPECT_TRUE(none.Chosen("ANY.TXT"));
}

TEST(SplitVolumesAndPatterns, LaterVolumesOfTheSameSetAreVolumes) {
  std::vector<std::string> volumes, patterns;
  SplitVolumesAndPatterns({"disk/SET.0", "disk/set.1", "other.2", "set.3.img", "*.TXT", "SET"},
                          volumes, patterns);
  EXPECT_EQ(volumes, (std::vector<std::string>{"disk/SET.0", "disk/set.1"}));
  EXPECT_EQ(patterns, (std::vector<std::string>{"other.2", "set.3.img", "*.TXT", "SET"}));
}

TEST(Mtree, WrittenFactsReadBack) {
  FileFacts facts;
  facts.size = 1234;
  facts.seconds = 981173106;
  facts.nanoseconds = 5;
  facts.mode = 0755;
  facts.digest.fill(0xAB);
  facts.has_digest = true;
  MtreeWriter writer;
  std::string odd = "DIR/A B#\\\xC3\xA9*.TXT";
  writer.Add(odd, facts);
  FileFacts other = facts;
  other.size = 1;
  writer.Add("TOP.TXT", other);
  other.size = 2;
  writer.Add("TOP.TXT", other);  // packed twice: the last one counts
  std::string text = writer.Text();
  EXPECT_EQ(text.find("./DIR type=dir\n"), text.find("\n./DIR") + 1) << text;
  EXPECT_NE(text.find("./DIR/A\\040B\\043\\134\\303\\251\\052.TXT type=file size=1234 "
                      "time=981173106.000000005 mode=0755 sha256digest=abab"),
            std::string::npos)
      << text;

  MtreeListing mtree;
  ManifestError error;
  ASSERT_TRUE(mtree.Parse(text, error)) << error.line;
  const FileFacts* read = mtree.Find(odd);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->size, 1234u);
  EXPECT_EQ(read->seconds, 981173106);
  EXPECT_EQ(read->nanoseconds, 5);
  EXPECT_EQ(read->mode, 0755u);
  EXPECT_EQ(read->digest, facts.digest);
  ASSERT_NE(mtree.Find("TOP.TXT"), nullptr);
  EXPECT_EQ(mtree.Find("TOP.TXT")->size, 2u);
  EXPECT_EQ(mtree.Find("DIR"), nullptr);  // directories are no files
  EXPECT_EQ(mtree.size(), 2u);
}

TEST(Mtree, SetDefaultsApplyAndBadLinesAreNamed) {
  MtreeListing mtree;
  ManifestError error;
  ASSERT_TRUE(
      mtree.Parse("#mtree\n/set type=file mode=0644\nA.TXT size=3\n/unset all\n"
                  "B.TXT type=file size=4 nlink=1\n",
                  error));
  ASSERT_NE(mtree.Find("A.TXT"), nullptr);
  EXPECT_EQ(mtree.Find("A.TXT")->mode, 0644u);
  EXPECT_EQ(mtree.Find("B.TXT")->mode, 0u);
  struct Case {
    const char* text;
    std::size_t line;
  };
  const Case cases[] = {
      {"./A type=file size=x\n", 1},
      {"#mtree\n./A type=file mode=99\n", 2},
      {"\n./A type=file sha256digest=12\n", 2},
      {"./A\\q type=file\n", 1},
      {"./A type=file size=-1\n", 1},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(mtree.Parse(c.text, error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
  }
}

// A time no file system here can hold spoils neither the line nor the
// listing: the file's other facts count, and the time is kept as text only
// (for the warning), never as a time to apply.
TEST(Mtree, TimesNoFileCanHoldAreNotTimes) {
  struct Case {
    const char* time;
    bool usable;
    long long seconds;
    long nanoseconds;
  };
  const Case cases[] = {
      {"1700000000.000000005", true, 1700000000, 5},
      {"0", true, 0, 0},
      {"15032385535.999999999", true, 15032385535LL, 999999999},
      {"15032385536", false, 0, 0},
      {"99999999999.5", false, 0, 0},
      {"-5", false, 0, 0},
      {"-0.5", false, 0, 0},
      {"nan", false, 0, 0},
      {"inf", false, 0, 0},
      {"1e400", false, 0, 0},
      {"99999999999999999999999", false, 0, 0},
      {"1.1000000000", false, 0, 0},
      {"1.", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    MtreeListing mtree;
    ManifestError error;
    ASSERT_TRUE(
        mtree.Parse(std::string("./A type=file size=3 mode=0755 time=") + c.time + "\n", error));
    const FileFacts* facts = mtree.Find("A");
    ASSERT_NE(facts, nullptr);
    EXPECT_EQ(facts->size, 3u);
    EXPECT_EQ(facts->mode, 0755u);
    EXPECT_EQ(facts->has_time, c.usable);
    EXPECT_EQ(facts->seconds, c.seconds);
    EXPECT_EQ(facts->nanoseconds, c.nanoseconds);
    EXPECT_EQ(facts->time_text, c.usable ? "" : c.time);
  }
}

// A listed mode on a real file: the superuser's exactly, anyone else's less
// the creation mask, never set-user-ID, set-group-ID or sticky; a line
// without a mode leaves the file's own; a failing call is a failure.
TEST(RestoredFacts, ModesAsTheOwnerGetsThem) {
  struct Case {
    const char* line;  // the file's keywords
    RestoreOwner owner;
    unsigned wanted;
  };
  const Case cases[] = {
      {"mode=0640", {022, false}, 0640}, {"mode=0755", {027, false}, 0750},
      {"mode=4777", {027, false}, 0750}, {"mode=0644", {077, true}, 0644},
      {"mode=6755", {0, true}, 0755},    {"mode=1777", {0, true}, 0777},
      {"size=1", {077, false}, 0601},  // no mode: left as it was made
  };
  e2e::TempDir dir;
  std::string path = dir.path() + "/f";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MtreeListing mtree;
    ManifestError error;
    ASSERT_TRUE(mtree.Parse(std::string("./F type=file ") + c.line + " time=1.500000000\n", error));
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0601), 0);
    FactsApplied applied = ApplyListedFacts(platform, fd, *mtree.Find("F"), c.owner, "x.mtree");
    EXPECT_FALSE(applied.failed);
    EXPECT_EQ(applied.problem, "");
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.wanted) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(st.st_mtim.tv_sec, 1);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    close(fd);
  }
  // The mode cannot be set: said, and nothing else is tried.
  platform.set_mode = [](FileHandle, unsigned) {
    errno = EPERM;
    return false;
  };
  MtreeListing mtree;
  ManifestError error;
  ASSERT_TRUE(mtree.Parse("./F type=file mode=0644 time=7\n", error));
  int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  FactsApplied applied = ApplyListedFacts(platform, fd, *mtree.Find("F"), {022, false}, "x.mtree");
  ResetPlatform();
  EXPECT_TRUE(applied.failed);
  EXPECT_NE(applied.problem.find(std::strerror(EPERM)), std::string::npos) << applied.problem;
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_NE(st.st_mtim.tv_sec, 7);
  close(fd);
}

}  // namespace
