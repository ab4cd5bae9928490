// The script reader and the split decision, each as a table of cases.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "format/entry.h"
#include "format/split.h"
#include "pack/pack_item.h"
#include "pack/script.h"

namespace {

std::vector<std::string> Items(const std::string& raw) {
  const Script script = Script::FromText(raw);
  Script::Cursor cursor = script.Items();
  std::vector<std::string> items;
  std::string_view item;
  while (cursor.Next(item)) items.emplace_back(item);
  return items;
}

struct ScriptCase {
  const char* what;
  std::string raw;
  std::vector<std::string> items;
};

TEST(Script, ItemsFromText) {
  const ScriptCase cases[] = {
      {"empty", "", {}},
      {"blanks only", " \t\n\n  \t", {}},
      {"one per line", "a\nb\nc\n", {"a", "b", "c"}},
      {"runs of blanks and tabs", "  a \t\t b\n\n\tc", {"a", "b", "c"}},
      {"CR LF line ends", "x\\a.dat\r\ny!\r\n", {"x\\a.dat", "y!"}},
      {"CR alone joins lines", "one\rtwo\nthree", {"onetwo", "three"}},
      {"Ctrl-Z ends the text", "a\nb\x1A\nc\n", {"a", "b"}},
      {"Ctrl-Z inside an item",
       "abc\x1A"
       "def",
       {"abc"}},
      {"Ctrl-Z first", std::string("\x1A") + "a", {}},
      {"zero byte ends the item", std::string("a\0b c", 5), {"a", "c"}},
      {"zero byte first: no item", std::string("\0b\nc\0", 6), {"c"}},
      {"no line end at the end", "a b", {"a", "b"}},
      {"stored mark kept in the item", "SETUP.EXE!", {"SETUP.EXE!"}},
      {"form feed is part of an item", "a\fb", {"a\fb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Items(c.raw), c.items) << c.what;
}

TEST(Script, LongerThanOneBufferIsReadWhole) {
  // Items past the first 32,000 bytes, with carriage returns counted
  // before they are dropped, must all be there.
  std::string raw;
  std::vector<std::string> expected;
  for (int i = 0; raw.size() < 70000; ++i) {
    std::string item = "DIR\\SUB\\FILE" + std::to_string(i) + ".DAT";
    raw += item + "\r\n";
    expected.push_back(item);
  }
  raw += std::string(5000, ' ') + "LAST.DAT";
  expected.push_back("LAST.DAT");
  EXPECT_EQ(Items(raw), expected);
}

// Every reader of a run's items walks them from the first, whatever the
// others have read: the check, the plan and the packing each read them all.
TEST(Script, EachCursorWalksTheItemsOnItsOwn) {
  const Script scripts[] = {Script::FromText(std::string("a b\0x c", 7)),
                            Script::FromItems({"a", "b", "c"})};
  for (const Script& script : scripts) {
    Script::Cursor first = script.Items();
    std::string_view item;
    ASSERT_TRUE(first.Next(item));
    EXPECT_EQ(item, "a");
    Script::Cursor second = script.Items();
    (void)script.ItemsCutByNul();
    std::vector<std::string> all;
    while (second.Next(item)) all.emplace_back(item);
    EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "c"}));
    std::vector<std::string> rest;
    while (first.Next(item)) rest.emplace_back(item);
    EXPECT_EQ(rest, (std::vector<std::string>{"b", "c"}));
  }
}

TEST(Script, ListedItemsKeepBlanksAndHaveNoCutItems) {
  const Script script = Script::FromItems({"./d/a b.txt", "./d/c!"});
  Script::Cursor cursor = script.Items();
  std::vector<std::string> items;
  std::string_view item;
  while (cursor.Next(item)) items.emplace_back(item);
  EXPECT_EQ(items, (std::vector<std::string>{"./d/a b.txt", "./d/c!"}));
  EXPECT_TRUE(script.ItemsCutByNul().empty());
}

struct PlaceCase {
  const char* what;
  std::int32_t used, capacity;
  std::int64_t length;
  std::vector<PlacedEntry> expected;
};

// The placement the run and its plan share: which entries, where each
// begins, and the bytes counted into its volume after it.
TEST(Placement, EntriesOfAFile) {
  constexpr std::int32_t OVERHEAD = 17;
  constexpr std::uint16_t ON = ENTRY_CONTINUES;
  constexpr std::uint16_t REST = ENTRY_CONTINUATION;
  const PlaceCase cases[] = {
      {"whole in the current volume", 100, 1000, 100, {{false, 0, 0, 100, 217}}},
      {"split at the end", 884, 1000, 100, {{false, ON, 0, 99, 1000}, {true, REST, 99, 1, 18}}},
      {"not one byte fits: the next volume, whole", 983, 1000, 5000, {{true, 0, 0, 5000, 5017}}},
      {"rest over size",
       500,
       1000,
       3000,
       {{false, ON, 0, 483, 1000}, {true, REST, 483, 2517, 2534}}},
      {"size 0: a volume of its own", 0, 0, 10, {{true, 0, 0, 10, 27}}},
  };
  for (const PlaceCase& c : cases) {
    std::vector<PlacedEntry> entries;
    ASSERT_TRUE(PlaceFile(c.length, OVERHEAD, c.used, c.capacity, entries)) << c.what;
    EXPECT_EQ(entries, c.expected) << c.what;
  }
  std::vector<PlacedEntry> entries;
  EXPECT_FALSE(PlaceFile(LargestFileLength(OVERHEAD) + 1, OVERHEAD, 0, 1000, entries));
  EXPECT_TRUE(PlaceFile(LargestFileLength(OVERHEAD), OVERHEAD, 0, 1000, entries));
}

struct SplitCase {
  const char* what;
  std::int32_t used, capacity, length, overhead;
  Split expected;
};

TEST(Split, Decision) {
  constexpr std::int32_t BIG = INT32_MAX - 17;
  const SplitCase cases[] = {
      {"fits with room to spare", 0, 1000, 100, 17, {false, 100, 0}},
      {"exact fit stays whole", 883, 1000, 100, 17, {false, 100, 0}},
      {"one byte too many splits at capacity", 884, 1000, 100, 17, {false, 99, 1}},
      {"1-byte file one too many moves", 983, 1000, 1, 17, {true, 1, 0}},
      {"2-byte file one too many splits 1+1", 982, 1000, 2, 17, {false, 1, 1}},
      {"room equal to overhead moves", 983, 1000, 5000, 17, {true, 5000, 0}},
      {"room of overhead + 1 gives one byte", 982, 1000, 5000, 17, {false, 1, 4999}},
      {"no room at all moves", 1000, 1000, 10, 17, {true, 10, 0}},
      {"remainder larger than a volume", 500, 1000, 5000, 17, {false, 483, 4517}},
      {"oversized into an empty volume stays", 0, 1000, 5000, 17, {false, 983, 4017}},
      {"capacity 0: empty file moves", 0, 0, 0, 17, {true, 0, 0}},
      {"capacity 0: every file moves", 0, 0, 10, 17, {true, 10, 0}},
      {"negative capacity moves", 0, -5, 10, 17, {true, 10, 0}},
      {"after an oversized file", 5017, 1000, 1, 17, {true, 1, 0}},
      {"empty file fits", 983, 1000, 0, 17, {false, 0, 0}},
      {"empty file with too little room moves", 990, 1000, 0, 17, {true, 0, 0}},
      // Sums that would wrap in 32 bits.
      {"huge file after a huge file", BIG - 100, 1000, BIG, 17, {true, BIG, 0}},
      {"huge file, largest capacity", INT32_MAX - 100, INT32_MAX, BIG, 17, {false, 83, BIG - 83}},
      {"lowest capacity after a big file", INT32_MAX - 1000, INT32_MIN, 10, 17, {true, 10, 0}},
  };
  for (const auto& c : cases) {
    Split got = DecideSplit(c.used, c.capacity, c.length, c.overhead);
    EXPECT_EQ(got.next_volume_first, c.expected.next_volume_first) << c.what;
    EXPECT_EQ(got.part, c.expected.part) << c.what;
    EXPECT_EQ(got.rest, c.expected.rest) << c.what;
  }
}

}  // namespace
