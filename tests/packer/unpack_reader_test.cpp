// The volume entry reader on bytes in memory, the stored-name checks and the
// host names they turn into; the fuzz target's seeds run here as well.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "entry_reader.h"
#include "safe_names.h"
#include "unpack_fixtures.h"

using namespace unpack_fixtures;

namespace {

// After a clean end both vectors have the same length. When ReadEntry fails, entries holds one
// more element, the damaged entry; when ReadEntryData fails, neither vector gets that entry.
struct ReadAll {
  std::vector<Entry> entries;
  std::vector<std::string> data;
  EntryError error = EntryError::None;
};

// Reads entries until the end or an error, taking each one's data.
ReadAll ReadVolume(const std::string& bytes) {
  // The volume points into the caller's string without copying it, so bytes must outlive the
  // reading.
  MemoryVolume memory = {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  VolumeSource source = MemorySource(&memory);
  ReadAll all;
  for (;;) {
    Entry entry;
    all.error = ReadEntry(source, entry);
    if (all.error == EntryError::End) return all;
    if (all.error != EntryError::None) {
      all.entries.push_back(entry);  // what was known of the damaged entry
      return all;
    }
    std::string data;
    unsigned char piece[7];  // small, so that data come in several pieces
    // The loop relies on ReadEntryData lowering entry.remaining. Sixteen bytes come as 7, 7 and 2;
    // an empty entry skips the loop and still adds an empty string to data.
    while (entry.remaining > 0) {
      std::size_t got = 0;
      EntryError error = ReadEntryData(source, entry, piece, sizeof piece, &got);
      data.append(reinterpret_cast<char*>(piece), got);
      if (error != EntryError::None) {
        all.error = error;
        return all;
      }
    }
    all.entries.push_back(entry);
    all.data.push_back(data);
  }
}

// The trailing bang marks an entry as stored and is dropped from its name. The entry that
// continues has to be the last one here, as any entry after it would be NotLast.
TEST(EntryReader, ReadsEntriesWithFlagsNamesAndData) {
  std::string volume = MakeEntry("data\\sub\\x.dat", "compressed bytes") +
                       MakeEntry("setup.exe!", std::string("MZ\0\x90", 4)) +
                       MakeEntry("Empty", "") +
                       MakeEntry("big.dat", std::string(5000, 'b'), ENTRY_CONTINUES);
  ReadAll all = ReadVolume(volume);
  ASSERT_EQ(all.error, EntryError::End);
  ASSERT_EQ(all.data.size(), 4u);
  EXPECT_STREQ(all.entries[0].name, "DATA\\SUB\\X.DAT");
  EXPECT_FALSE(all.entries[0].stored);
  EXPECT_EQ(all.data[0], "compressed bytes");
  EXPECT_STREQ(all.entries[1].name, "SETUP.EXE");
  EXPECT_TRUE(all.entries[1].stored);
  EXPECT_EQ(all.data[1], std::string("MZ\0\x90", 4));
  EXPECT_STREQ(all.entries[2].name, "EMPTY");
  EXPECT_EQ(all.data[2], "");
  EXPECT_TRUE(all.entries[3].continues);
  EXPECT_FALSE(all.entries[3].continuation);
  EXPECT_EQ(all.data[3], std::string(5000, 'b'));
}

// The brace is the byte right after z, so it would show a range check that goes one too far.
TEST(EntryReader, UpperCasesOnlyAToZ) {
  // 0x82 (é) and 0x87 (ç) are letters of code page 437 but stay as they are.
  ReadAll all = ReadVolume(MakeEntry("caf\x82-\x87z{}", "x"));
  ASSERT_EQ(all.error, EntryError::End);
  EXPECT_STREQ(all.entries[0].name, "CAF\x82-\x87Z{}");
}

// A continuation is accepted as the first entry only; the same flag on a second entry is NotFirst
// in the damage table below.
TEST(EntryReader, ContinuationFirstThenMoreEntries) {
  ReadAll all = ReadVolume(MakeEntry("tail", "rest", ENTRY_CONTINUATION) + MakeEntry("next", "n"));
  ASSERT_EQ(all.error, EntryError::End);
  ASSERT_EQ(all.entries.size(), 2u);
  EXPECT_TRUE(all.entries[0].continuation);
  EXPECT_EQ(all.data[0], "rest");
}

TEST(EntryReader, EmptyVolumeEndsAtOnce) {
  ReadAll all = ReadVolume("");
  EXPECT_EQ(all.error, EntryError::End);
  EXPECT_TRUE(all.data.empty());
}

// An empty name means reading failed before a whole name was accepted. That includes the two flag
// errors, which leave the name empty although AB is in the bytes.
struct DamageCase {
  const char* what;
  std::string bytes;  // follows one good entry
  EntryError error;
  const char* name;  // the damaged entry's name where it was read whole
};

TEST(EntryReader, RefusesEachKindOfDamage) {
  // The good entry also puts the damaged one in second place, which is what makes the continuation
  // case an error.
  const std::string good = MakeEntry("ok.txt", "fine");
  // The name length counts the terminating zero, so AB goes with Word(3). Strings with zeros
  // inside are built with an explicit count, because a plain literal would end at the first zero.
  // In the bang case the name is empty once the bang is taken off.
  const std::vector<DamageCase> cases = {
      {"one byte of a header word", "\x05", EntryError::CutHeader, ""},
      {"name length 0", Word(0) + Long(0), EntryError::BadNameLength, ""},
      {"name length 1", Word(1) + std::string(1, '\0') + Long(0), EntryError::BadNameLength, ""},
      {"name length 83", Word(83) + std::string(82, 'A') + std::string(1, '\0') + Long(0),
       EntryError::BadNameLength, ""},
      {"name length mask full", Word(0x3FFF) + std::string(100, 'A'), EntryError::BadNameLength,
       ""},
      {"name without terminator", Word(4) + "ABCD" + Long(0), EntryError::NoTerminator, ""},
      {"zero inside the name", Word(4) + std::string("AB\0\0", 4) + Long(0),
       EntryError::NoTerminator, ""},
      {"only a bang", Word(2) + std::string("!\0", 2) + Long(0), EntryError::EmptyName, ""},
      {"ends inside the name", Word(10) + "ABC", EntryError::CutName, ""},
      {"ends inside the length", Word(3) + std::string("AB\0", 3) + "\x01\x00",
       EntryError::CutLength, "AB"},
      {"negative length", Word(3) + std::string("AB\0", 3) + Long(-1), EntryError::NegativeLength,
       "AB"},
      {"most negative length", Word(3) + std::string("AB\0", 3) + Long(INT32_MIN),
       EntryError::NegativeLength, "AB"},
      {"data cut short", Word(3) + std::string("AB\0", 3) + Long(10) + "12345", EntryError::CutData,
       "AB"},
      {"both flags", MakeEntry("AB", "x", ENTRY_CONTINUES | ENTRY_CONTINUATION),
       EntryError::BothFlags, ""},
      {"continuation second", MakeEntry("AB", "x", ENTRY_CONTINUATION), EntryError::NotFirst, ""},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    ReadAll all = ReadVolume(good + c.bytes);
    EXPECT_EQ(all.error, c.error);
    // The good entry before the damage was delivered whole.
    ASSERT_GE(all.data.size(), 1u);
    EXPECT_EQ(all.data[0], "fine");
    // The last entry is the damaged one only because ReadEntry itself reported the error. So data
    // cut short must be noticed there, by comparing the stated 10 bytes with the 5 left, before
    // any data are copied.
    EXPECT_STREQ(all.entries.back().name, c.name);
    EXPECT_NE(std::strlen(EntryErrorText(c.error)), 0u);
  }
}

// The error comes when the second entry is read, so the data of the first are already delivered.
TEST(EntryReader, EntryAfterOneThatContinuesIsDamage) {
  ReadAll all = ReadVolume(MakeEntry("first", "a", ENTRY_CONTINUES) + MakeEntry("second", "b"));
  EXPECT_EQ(all.error, EntryError::NotLast);
  EXPECT_EQ(all.data.size(), 1u);
}

TEST(EntryReader, CutDataFoundWhileCopyingWhenLengthUnknown) {
  // A source that cannot tell its length (a volume that shrinks while it is
  // read) still reports the missing bytes instead of ending quietly.
  std::string bytes = Word(3) + std::string("AB\0", 3) + Long(20) + "only ten..";
  MemoryVolume memory = {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  VolumeSource source = MemorySource(&memory);
  // With -1 for the bytes left, ReadEntry cannot check the stated 20 bytes and returns None. The
  // shortage then shows only in ReadEntryData, which still hands over the 10 bytes it got.
  source.left = -1;
  Entry entry;
  ASSERT_EQ(ReadEntry(source, entry), EntryError::None);
  unsigned char piece[64];
  std::size_t got = 0;
  EXPECT_EQ(ReadEntryData(source, entry, piece, sizeof piece, &got), EntryError::CutData);
  EXPECT_EQ(got, 10u);
}

TEST(SafeNames, AcceptsNamesBelowTheDirectory) {
  for (const char* name : {"X", "DATA\\SUB\\X.DAT", "A/B", "...", "A..B\\.C", "CAF\x82", "__"}) {
    EXPECT_TRUE(IsSafeName(name)) << name;
  }
}

// Both separators count alike, and an empty component is refused at the start, in the middle or at
// the end. A colon is refused wherever it stands, as are control bytes, 0x7F among them.
TEST(SafeNames, RefusesNamesThatLeaveOrEscapeTheDirectory) {
  for (const char* name : {"",        "..\\X",    "\\ETC\\X", "/ETC/X",       "C:X",
                           "C:\\X",   "X:",       "A:B\\C",   "A\\..\\..\\X", "A/../../X",
                           "A\\../X", "..",       ".",        ".\\X",         "A\\.\\X",
                           "A\\\\X",  "A//X",     "X\\",      "X/",           "A\\..",
                           "_",       "A\x1B[2J", "A\nB",     "A\x7F"}) {
    EXPECT_FALSE(IsSafeName(name)) << name;
  }
}

TEST(SafeNames, HostNameUsesSlashesAndUtf8) {
  char host[HOST_NAME_MAX_SIZE];
  HostName("DATA\\SUB\\X.DAT", host);
  EXPECT_STREQ(host, "DATA/SUB/X.DAT");
  HostName("CAF\x82\\\x9A\xE1\xB0", host);  // é, Ü, ß, a shade block
  EXPECT_STREQ(host, "CAF\xC3\xA9/\xC3\x9C\xC3\x9F\xE2\x96\x91");
  // The longest name in its longest form still fits.
  std::string longest(NAME_FIELD_MAX - 1, '\xB0');
  // Each 0xB0 becomes three bytes of UTF-8, so HOST_NAME_MAX_SIZE must be at least 3 *
  // (NAME_FIELD_MAX - 1) + 1, counting the terminator.
  HostName(longest.c_str(), host);
  EXPECT_EQ(std::strlen(host), 3u * longest.size());
}

// The escape byte becomes a question mark, while 0x82 stays in its code page form, unlike in
// HostName.
TEST(SafeNames, ShownNameHidesControlBytes) {
  char shown[NAME_FIELD_MAX];
  ShownName("A\x1B[2J\x82", shown, sizeof shown);
  EXPECT_STREQ(shown, "A?[2J\x82");
  // The size includes the terminator: 4 leaves room for three characters, and the rest is cut.
  ShownName("ABCDEF", shown, 4);
  EXPECT_STREQ(shown, "ABC");
}

}  // namespace

// The fuzz target, run over its seed corpus as an ordinary test.
#include "../../fuzz/kelvor_volume_fuzz.cpp"

// The seeds are found relative to this source file's path as compiled, so the source tree must be
// reachable when the test runs.
TEST(VolumeFuzz, SeedCorpusRuns) {
  std::filesystem::path seeds =
      std::filesystem::path(__FILE__).parent_path() / "../../fuzz/seeds/kelvor_volume";
  int count = 0;
  for (const auto& seed : std::filesystem::directory_iterator(seeds)) {
    std::string bytes = e2e::ReadFile(seed.path().string());
    // The target returns 0 for an input it has handled; a seed that breaks the reader would show
    // mainly as a crash or a sanitizer report.
    EXPECT_EQ(
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        0)
        << seed.path();
    ++count;
  }
  // Without this an empty seed directory would pass with nothing run.
  EXPECT_GT(count, 0);
}
