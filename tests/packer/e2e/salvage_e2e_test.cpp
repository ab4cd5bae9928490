// x --salvage, t --salvage and l --salvage end to end on a real tree's set, damaged four
// ways: a volume missing in the middle, the first volume missing, a volume
// cut in the middle of an entry, bytes changed in an entry's head. The
// files the remaining volumes hold whole are worked out here from the
// volumes' bytes (the tests' own parser), and each must come back byte for
// byte; every other file must be absent under its own name and counted.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"
#include "restore_tree.h"
#include "test_volumes.h"
#include "trees.h"

namespace {

namespace fs = std::filesystem;

constexpr int CAPACITY = 30000;

// One entry of the undamaged set, where it lies.
struct Placed {
  int volume;
  long long offset;  // of its head
  long long end;     // past its data
  std::string file;  // the restored name of its file
};

class SalvageE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    expected_ = restore_tree::PackTree(dir_.path(), CAPACITY);
    for (int v = 0; e2e::Exists(Volume(v)); ++v) {
      std::string bytes = e2e::ReadFile(Volume(v));
      long long at = 0;
      for (const testvol::VolumeEntry& e : testvol::ParseWholeVolume(bytes)) {
        long long end = at + static_cast<long long>(testvol::EntryBytes(e).size());
        std::string name = e.name;
        if (!name.empty() && name.back() == '!') name.pop_back();
        for (char& c : name) c = c == '\\' ? '/' : c;
        placed_.push_back({v, at, end, restore_tree::Restored(Host(name))});
        at = end;
      }
      volumes_ = v + 1;
    }
    ASSERT_GE(volumes_, 4) << "the set must have volumes to lose in the middle";
  }

  std::string Volume(int v) const { return dir_ / ("set." + std::to_string(v)); }

  // A stored name (code page 437, the accented letter as 0x82) as restored.
  static std::string Host(std::string name) {
    std::string host;
    for (char c : name) {
      if (static_cast<unsigned char>(c) == 0x82) {
        host += "\xC3\xA9";
      } else {
        host += c;
      }
    }
    return host;
  }

  // The files none of whose entries the damage touches.
  std::set<std::string> WholeFiles(const std::function<bool(const Placed&)>& lost) const {
    std::set<std::string> whole, spoiled;
    for (const Placed& p : placed_) (lost(p) ? spoiled : whole).insert(p.file);
    for (const std::string& file : spoiled) whole.erase(file);
    return whole;
  }

  // An entry with entries on both sides, in the volume that holds most.
  const Placed& MiddleEntry() const {
    std::map<int, std::vector<const Placed*>> by_volume;
    for (const Placed& p : placed_) by_volume[p.volume].push_back(&p);
    const std::vector<const Placed*>* busiest = &by_volume.begin()->second;
    for (const auto& [volume, in] : by_volume) {
      if (in.size() > busiest->size()) busiest = &in;
    }
    EXPECT_GE(busiest->size(), 3u) << "no volume holds three entries";
    return *(*busiest)[busiest->size() / 2];
  }

  // Runs x --salvage into out and checks the tree and the count; then t
  // --salvage reports the same count and writes nothing.
  // named: the set as the runs name it (its base, or any one volume).
  void ExpectSalvaged(const std::set<std::string>& whole, const std::string& named = "set") {
    ASSERT_LT(whole.size(), expected_.size()) << "the damage must spoil a file";
    ASSERT_GT(whole.size(), 0u);
    e2e::RunResult x = e2e::Run({e2e::kKelvor, "x", named, "-C", "out", "--salvage", "/e"},
                                e2e::InDir(dir_.path()));
    EXPECT_EQ(x.status, 2) << x.out << x.err;
    std::map<std::string, std::string> restored = trees::ReadTree(dir_ / "out");
    for (const auto& [name, data] : expected_) {
      if (whole.count(name)) {
        ASSERT_TRUE(restored.count(name)) << name << " was not restored\n" << x.out << x.err;
        EXPECT_TRUE(restored.at(name) == data) << name << " differs";
      } else {
        EXPECT_FALSE(restored.count(name)) << name << " is not whole but was restored";
        // What was read of it, if anything, is the start or the end of it.
        auto partial = restored.find(name + ".partial");
        if (partial != restored.end()) {
          const std::string& part = partial->second;
          bool start = data.compare(0, part.size(), part) == 0;
          bool end = part.size() <= data.size() &&
                     data.compare(data.size() - part.size(), part.size(), part) == 0;
          EXPECT_TRUE(start || end) << name << ".partial is no part of the file";
        }
      }
    }
    for (const auto& [name, data] : restored) {
      EXPECT_TRUE(expected_.count(name) || name.ends_with(".partial")) << "stray file " << name;
    }
    std::string summary = "Restored: " + std::to_string(whole.size()) + " file(s), not restored: " +
                          std::to_string(expected_.size() - whole.size()) + "\n";
    EXPECT_NE(x.out.find(summary), std::string::npos) << summary << "----\n" << x.out << x.err;
    EXPECT_NE(x.out.find("Not restored: "), std::string::npos);
    // A file dropped half-way leaves nothing in the next one's digest.
    EXPECT_EQ(x.err.find("content differs"), std::string::npos) << x.err;

    e2e::RunResult t =
        e2e::Run({e2e::kKelvor, "t", named, "--salvage", "/e"}, e2e::InDir(dir_.path()));
    EXPECT_EQ(t.status, 2) << t.out << t.err;
    EXPECT_EQ(e2e::CountOf(t.out, "Checked: "), static_cast<int>(whole.size())) << t.out << t.err;
    EXPECT_NE(t.out.find("Not restored: "), std::string::npos);
    EXPECT_EQ(t.err.find("content differs"), std::string::npos) << t.err;

    // l --salvage lists every file the volumes hold whole, past the damage.
    e2e::RunResult l =
        e2e::Run({e2e::kKelvor, "l", named, "--salvage", "--json", "/e"}, e2e::InDir(dir_.path()));
    EXPECT_EQ(l.status, 2) << l.out << l.err;
    for (const std::string& name : whole) {
      EXPECT_NE(l.out.find("\"name\": \"" + name + "\""), std::string::npos)
          << name << " is not listed\n"
          << l.out << l.err;
    }
    EXPECT_TRUE(l.out.starts_with("[") && l.out.ends_with("]\n")) << l.out;
  }

  e2e::TempDir dir_;
  std::map<std::string, std::string> expected_;
  std::vector<Placed> placed_;
  int volumes_ = 0;
};

TEST_F(SalvageE2E, VolumeMissingInTheMiddle) {
  int gone = volumes_ / 2;
  fs::remove(Volume(gone));
  ExpectSalvaged(WholeFiles([&](const Placed& p) { return p.volume == gone; }));
  // Without --salvage x stops at the gap, keeping what came before it.
  fs::remove_all(dir_ / "out");
  e2e::RunResult plain =
      e2e::Run({e2e::kKelvor, "x", "set", "-C", "out", "/e"}, e2e::InDir(dir_.path()));
  EXPECT_EQ(plain.status, 2);
  std::map<std::string, std::string> restored = trees::ReadTree(dir_ / "out");
  for (const auto& [name, data] : restored) {
    EXPECT_FALSE(name.ends_with(".partial")) << "x without --salvage kept " << name;
  }
  for (const Placed& p : placed_) {
    if (p.volume > gone) {
      EXPECT_FALSE(restored.count(p.file)) << p.file << " is past the gap";
    }
  }
}

TEST_F(SalvageE2E, FirstVolumeMissing) {
  fs::remove(Volume(0));
  ExpectSalvaged(WholeFiles([](const Placed& p) { return p.volume == 0; }));
}

// A later volume given alone names its set: the runs find its siblings by
// their numbered names, and without --salvage name the volume missing.
TEST_F(SalvageE2E, FirstVolumeMissingSetNamedByALaterVolume) {
  fs::remove(Volume(0));
  std::string later = "set." + std::to_string(volumes_ - 1);
  ExpectSalvaged(WholeFiles([](const Placed& p) { return p.volume == 0; }), later);
  e2e::RunResult plain = e2e::Run({e2e::kKelvor, "l", later, "/e"}, e2e::InDir(dir_.path()));
  EXPECT_EQ(plain.status, 2);
  EXPECT_NE(plain.err.find("kelvor: set.0: first volume not found (set.1 .. " + later + ")"),
            std::string::npos)
      << plain.err;
}

TEST_F(SalvageE2E, VolumeCutInTheMiddleOfAnEntry) {
  const Placed& victim = MiddleEntry();
  int cut = victim.volume;
  long long at = (victim.offset + victim.end) / 2;
  fs::resize_file(Volume(cut), static_cast<std::uintmax_t>(at));
  ExpectSalvaged(WholeFiles([&](const Placed& p) { return p.volume == cut && p.end > at; }));
}

// Bytes changed in one entry's head: the walk resumes at the next entry the
// checks accept, so only that entry's file is lost.
TEST_F(SalvageE2E, BytesChangedInAnEntryHead) {
  struct Damage {
    const char* what;
    long long at;       // from the head's start
    std::string bytes;  // written there
  };
  const Damage damages[] = {
      {"both flags in the header word", 1, "\xC0"},
      {"a name field length past the limit", 0, "\xFF"},
  };
  const Placed& victim = MiddleEntry();
  int volume = victim.volume;
  std::string original = e2e::ReadFile(Volume(volume));
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::string bytes = original;
    bytes.replace(static_cast<std::size_t>(victim.offset + damage.at), damage.bytes.size(),
                  damage.bytes);
    e2e::WriteFile(Volume(volume), bytes);
    fs::remove_all(dir_ / "out");
    ExpectSalvaged(WholeFiles([&](const Placed& p) { return &p == &victim; }));
  }
}

}  // namespace
