// The volume entry: the head the packer writes, held against the tests' own
// builder, and the reader on bytes in memory, for whole and damaged
// volumes, and through a buffer from a file and a pipe; the fuzz target's
// seeds run here as well.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "damaged_entries.h"
#include "e2e.h"
#include "format/entry.h"
#include "messages.h"
#include "platform/platform.h"
#include "restore/volume_source.h"
#include "test_volumes.h"

using testvol::Long;
using testvol::MakeEntry;

namespace {

TEST(EntryHead, EncodedAsTheFormatSays) {
  struct Case {
    std::uint16_t flags;
    std::string name;
    std::int32_t length;
  } cases[] = {
      {0, "A", 0},
      {testvol::CONTINUES, "DATA\\MAP.DAT", 1400000},
      {testvol::CONTINUATION, "SETUP.EXE!", 0x7F00FF01},
      {0, std::string(NAME_FIELD_MAX - 1, 'n'), INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char head[ENTRY_HEAD_MAX];
    std::size_t size = EncodeEntryHead(c.flags, c.name.c_str(), c.length, head);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), size),
              testvol::Head(c.name, c.flags) + Long(c.length));
    EXPECT_EQ(size, c.name.size() + ENTRY_FIXED_OVERHEAD);
  }
}

struct ReadAll {
  std::vector<Entry> entries;
  std::vector<std::string> data;
  EntryError error = EntryError::None;
};

// Reads entries until the end or an error, taking each one's data.
ReadAll ReadVolume(VolumeSource& source) {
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

ReadAll ReadVolume(const std::string& bytes) {
  MemoryVolume memory = {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  VolumeSource source = MemorySource(&memory);
  return ReadVolume(source);
}

TEST(EntryReader, ReadsEntriesWithFlagsNamesAndData) {
  std::string volume = MakeEntry("data\\sub\\x.dat", "compressed bytes") +
                       MakeEntry("setup.exe!", std::string("MZ\0\x90", 4)) +
                       MakeEntry("Empty", "") +
                       MakeEntry("big.dat", std::string(5000, 'b'), testvol::CONTINUES);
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

TEST(EntryReader, UpperCasesOnlyAToZ) {
  // 0x82 (é) and 0x87 (ç) are letters of code page 437 but stay as they are.
  ReadAll all = ReadVolume(MakeEntry("caf\x82-\x87z{}", "x"));
  ASSERT_EQ(all.error, EntryError::End);
  EXPECT_STREQ(all.entries[0].name, "CAF\x82-\x87Z{}");
}

TEST(EntryReader, ContinuationFirstThenMoreEntries) {
  ReadAll all =
      ReadVolume(MakeEntry("tail", "rest", testvol::CONTINUATION) + MakeEntry("next", "n"));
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

TEST(EntryReader, RefusesEachKindOfDamage) {
  for (const DamageCase& c : DamagedEntries()) {
    SCOPED_TRACE(c.what);
    ReadAll all = ReadVolume(MakeEntry("ok.txt", "fine") + c.bytes);
    EXPECT_EQ(all.error, c.error);
    // The good entry before the damage was delivered whole.
    ASSERT_GE(all.data.size(), 1u);
    EXPECT_EQ(all.data[0], "fine");
    EXPECT_STREQ(all.entries.back().name, c.name.c_str());
    EXPECT_NE(std::strlen(EntryErrorText(c.error)), 0u);
  }
}

TEST(EntryReader, EntryAfterOneThatContinuesIsDamage) {
  ReadAll all = ReadVolume(MakeEntry("first", "a", testvol::CONTINUES) + MakeEntry("second", "b"));
  EXPECT_EQ(all.error, EntryError::NotLast);
  EXPECT_EQ(all.data.size(), 1u);
}

void ExpectSameRead(const ReadAll& got, const ReadAll& expected) {
  EXPECT_EQ(got.error, expected.error);
  EXPECT_EQ(got.data, expected.data);
  ASSERT_EQ(got.entries.size(), expected.entries.size());
  for (std::size_t i = 0; i < got.entries.size(); ++i) {
    EXPECT_STREQ(got.entries[i].name, expected.entries[i].name);
    EXPECT_EQ(got.entries[i].header_word, expected.entries[i].header_word);
  }
}

TEST(EntryReader, BufferedVolumeReadsAsMemoryDoesFromAFileAndAPipe) {
  // Many small entries whose heads straddle the buffer's edges, data larger
  // than the buffer, and after them each kind of damage.
  std::string good;
  for (int i = 0; good.size() < 3 * BufferedVolume::SIZE; ++i) {
    good +=
        MakeEntry("d\\f" + std::to_string(i), std::string(static_cast<std::size_t>(i % 700), 'x'));
    if (i % 97 == 0)
      good += MakeEntry("big" + std::to_string(i), std::string(BufferedVolume::SIZE + 3 * i, 'b'));
  }
  std::vector<std::string> volumes = {good};
  for (const DamageCase& c : DamagedEntries()) volumes.push_back(good + c.bytes);

  e2e::TempDir dir;
  std::vector<unsigned char> buffer(BufferedVolume::SIZE);
  const Platform posix = PosixPlatform();
  for (const std::string& bytes : volumes) {
    SCOPED_TRACE(bytes.size());
    MemoryVolume memory = {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    VolumeSource in_memory = MemorySource(&memory);
    ReadAll expected = ReadVolume(in_memory);

    std::string path = dir / "VOL.0";
    e2e::WriteFile(path, bytes);
    BufferedVolume file{&posix, open(path.c_str(), O_RDONLY), buffer.data()};
    ASSERT_GE(file.fd, 0);
    VolumeSource from_file = BufferedSource(&file, static_cast<long long>(bytes.size()));
    ExpectSameRead(ReadVolume(from_file), expected);
    close(file.fd);

    // A pipe cannot tell its length: held against memory that does not either.
    memory.position = 0;
    in_memory = MemorySource(&memory);
    in_memory.left = -1;
    expected = ReadVolume(in_memory);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&] {
      EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      close(ends[1]);
    });
    BufferedVolume piped{&posix, ends[0], buffer.data()};
    VolumeSource from_pipe = BufferedSource(&piped, -1);
    ReadAll got = ReadVolume(from_pipe);
    // The rest of the pipe is drained so that the writer can finish.
    while (read(ends[0], buffer.data(), buffer.size()) > 0) {
    }
    writer.join();
    close(ends[0]);
    ExpectSameRead(got, expected);
  }
}

TEST(EntryReader, CutDataFoundWhileCopyingWhenLengthUnknown) {
  // A source that cannot tell its length (a volume that shrinks while it is
  // read) still reports the missing bytes instead of ending quietly.
  std::string bytes = testvol::Head("AB") + Long(20) + "only ten..";
  MemoryVolume memory = {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  VolumeSource source = MemorySource(&memory);
  source.left = -1;
  Entry entry;
  ASSERT_EQ(ReadEntry(source, entry), EntryError::None);
  unsigned char piece[64];
  std::size_t got = 0;
  EXPECT_EQ(ReadEntryData(source, entry, piece, sizeof piece, &got), EntryError::CutData);
  EXPECT_EQ(got, 10u);
}

}  // namespace

// The fuzz target, run over its seed corpus as an ordinary test.
#include "../../../fuzz/kelvor_volume_fuzz.cpp"

TEST(VolumeFuzz, SeedCorpusRuns) {
  std::filesystem::path seeds =
      std::filesystem::path(__FILE__).parent_path() / "../../../fuzz/seeds/kelvor_volume";
  int count = 0;
  for (const auto& seed : std::filesystem::directory_iterator(seeds)) {
    std::string bytes = e2e::ReadFile(seed.path().string());
    EXPECT_EQ(
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        0)
        << seed.path();
    ++count;
  }
  EXPECT_GT(count, 0);
}
