// Writing below a target directory: links, hard links and planted names in
// the target never lead outside it, names are matched ignoring case, the
// protected files and reserved names are never replaced, temporaries are
// committed or discarded, one directory is listed once per run, and the
// directories kept open between files never lead outside either.
#include "restore/output_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "platform/platform.h"
#include "trees.h"

namespace fs = std::filesystem;

namespace {

using trees::Describe;

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class OutputDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPlatform();
    fs::create_directory(target_);
    fs::create_directory(outside_);
    e2e::WriteFile(outside_ + "/X", "original");
    ASSERT_EQ(out_.Open(target_.c_str(), false), OutputStatus::Done);
  }
  void TearDown() override { ResetPlatform(); }

  // Creates the file (under a temporary name when asked), writes the bytes
  // and commits it; the status of the first step that did not succeed.
  OutputStatus Write(OutputDir& out, const std::string& path, const std::string& bytes,
                     bool temporary = false) {
    OutputFile file;
    OutputStatus status = temporary ? out.CreateTemporary(path, file) : out.Create(path, file);
    if (status != OutputStatus::Done) return status;
    EXPECT_TRUE(platform.write(file.fd(), bytes.data(), bytes.size()));
    return out.Commit(file);
  }
  OutputStatus Write(const std::string& path, const std::string& bytes, bool temporary = false) {
    return Write(out_, path, bytes, temporary);
  }

  e2e::TempDir dir_;
  std::string target_ = dir_ / "target";
  std::string outside_ = dir_ / "outside";
  OutputDir out_{platform};
};

// What a target holds before an entry is written into it.
using Setup = std::function<void(const std::string& target, const std::string& outside)>;

void Symlink(const std::string& to, const std::string& at) {
  fs::create_symlink(to, at);
}

struct LinkCase {
  const char* title;
  Setup setup;
  const char* entry;
  bool temporary;
  OutputStatus expected;
  const char* lands_at;  // Done: where the bytes are, below the target; else what was refused
};

const LinkCase LINK_CASES[] = {
    {"directory link", [](auto& t, auto&) { Symlink("../outside", t + "/DATA"); }, "DATA/X", false,
     OutputStatus::CrossesLink, "DATA"},
    {"directory link matched ignoring case",
     [](auto& t, auto&) { Symlink("../outside", t + "/DATA"); }, "data/NEW", true,
     OutputStatus::CrossesLink, "DATA"},
    {"directory link one level down",
     [](auto& t, auto&) {
       fs::create_directory(t + "/sub");
       Symlink("../../outside", t + "/sub/Data");
     },
     "SUB/DATA/NEW", false, OutputStatus::CrossesLink, "sub/Data"},
    {"file link on the way", [](auto& t, auto&) { Symlink("../outside/X", t + "/F"); }, "F/Y",
     false, OutputStatus::CrossesLink, "F"},
    {"dangling link on the way", [](auto& t, auto&) { Symlink("../outside/NEW", t + "/D"); }, "D/Y",
     false, OutputStatus::CrossesLink, "D"},
    {"file on the way", [](auto& t, auto&) { e2e::WriteFile(t + "/F", "mine"); }, "f/Y", false,
     OutputStatus::NotDirectory, "F"},
    {"directory in the file's place",
     [](auto& t, auto&) { fs::create_directories(t + "/Dir/inner"); }, "DIR", true,
     OutputStatus::IsDirectory, "Dir"},
    {"file link with the entry's name", [](auto& t, auto&) { Symlink("../outside/X", t + "/X"); },
     "X", false, OutputStatus::Done, "X"},
    {"file link with the entry's name, temporary",
     [](auto& t, auto&) { Symlink("../outside/X", t + "/X"); }, "X", true, OutputStatus::Done, "X"},
    {"file link matched ignoring case",
     [](auto& t, auto&) { Symlink("../outside/X", t + "/readme"); }, "README", false,
     OutputStatus::Done, "readme"},
    {"dangling link", [](auto& t, auto&) { Symlink("../outside/NEW", t + "/NEW"); }, "NEW", false,
     OutputStatus::Done, "NEW"},
    {"dangling link, temporary", [](auto& t, auto&) { Symlink("../outside/NEW", t + "/NEW"); },
     "NEW", true, OutputStatus::Done, "NEW"},
    {"hard link to an outside file",
     [](auto& t, auto& o) { fs::create_hard_link(o + "/X", t + "/H"); }, "H", false,
     OutputStatus::Done, "H"},
    {"hard link to an outside file, temporary",
     [](auto& t, auto& o) { fs::create_hard_link(o + "/X", t + "/H"); }, "h", true,
     OutputStatus::Done, "H"},
    {"links named like the temporaries",
     [](auto& t, auto&) {
       Symlink("../outside/X", t + "/" + TemporaryName("T", 0));
       Symlink("../outside/NEW", t + "/" + TemporaryName("T", 1));
     },
     "T", true, OutputStatus::Done, "T"},
    {"link named like the work file", [](auto& t, auto&) { Symlink("../outside/X", t + "/_"); },
     "_", false, OutputStatus::Protected, "_"},
    {"link named like the record", [](auto& t, auto&) { Symlink("../outside/NEW", t + "/_.part"); },
     "_.PART", true, OutputStatus::Protected, "_.PART"},
};

TEST_F(OutputDirTest, LinksInTheTargetLeaveNothingOutsideChanged) {
  for (const LinkCase& c : LINK_CASES) {
    SCOPED_TRACE(c.title);
    fs::remove_all(target_);
    fs::create_directory(target_);
    c.setup(target_, outside_);
    OutputDir out(platform);
    ASSERT_EQ(out.Open(target_.c_str(), false), OutputStatus::Done);
    out.Reserve("_");
    out.Reserve("_.part");
    auto outside_before = Describe(outside_);
    auto target_before = Describe(target_);

    EXPECT_EQ(Write(out, c.entry, "new bytes", c.temporary), c.expected);

    EXPECT_EQ(Describe(outside_), outside_before);
    if (c.expected == OutputStatus::Done) {
      std::string landed = target_ + "/" + c.lands_at;
      EXPECT_TRUE(IsRegularFile(landed));
      EXPECT_EQ(e2e::ReadFile(landed), "new bytes");
      // Nothing else appears or goes: the only change is the entry's file.
      auto expected = target_before;
      expected[c.lands_at] = "file new bytes";
      EXPECT_EQ(Describe(target_), expected);
    } else {
      EXPECT_EQ(out.refused_at(), c.lands_at);
      EXPECT_EQ(Describe(target_), target_before);
    }
  }
}

struct CaseCase {
  const char* title;
  Setup setup;
  std::vector<std::string> entries;  // each written with its own name as bytes
  std::map<std::string, std::string> tree;
};

const CaseCase CASE_CASES[] = {
    {"an existing directory is reused ignoring case",
     [](auto& t, auto&) {
       fs::create_directory(t + "/Data");
       e2e::WriteFile(t + "/Data/old", "old");
     },
     {"DATA/NEW"},
     {{"Data", "directory"}, {"Data/old", "file old"}, {"Data/NEW", "file DATA/NEW"}}},
    {"the exact name is taken first, then the smallest in byte order",
     [](auto& t, auto&) {
       fs::create_directory(t + "/Data");
       fs::create_directory(t + "/DATA");
     },
     {"Data/x", "data/y"},
     {{"Data", "directory"},
      {"DATA", "directory"},
      {"Data/x", "file Data/x"},
      {"DATA/y", "file data/y"}}},
    {"an existing file is replaced ignoring case",
     [](auto& t, auto&) { e2e::WriteFile(t + "/readme.txt", "old"); },
     {"README.TXT"},
     {{"readme.txt", "file README.TXT"}}},
    {"a file this run created is found again ignoring case",
     [](auto&, auto&) {},
     {"sub/abc", "SUB/ABC"},
     {{"sub", "directory"}, {"sub/abc", "file SUB/ABC"}}},
};

TEST_F(OutputDirTest, NamesAreFoundIgnoringCase) {
  for (const CaseCase& c : CASE_CASES) {
    SCOPED_TRACE(c.title);
    fs::remove_all(target_);
    fs::create_directory(target_);
    c.setup(target_, outside_);
    OutputDir out(platform);
    ASSERT_EQ(out.Open(target_.c_str(), false), OutputStatus::Done);
    for (const std::string& entry : c.entries) {
      EXPECT_EQ(Write(out, entry, entry), OutputStatus::Done) << entry;
    }
    EXPECT_EQ(Describe(target_), c.tree);
  }
}

TEST_F(OutputDirTest, ThePathTellsTheNamesAsOnDisk) {
  fs::create_directories(target_ + "/App/Lib");
  e2e::WriteFile(target_ + "/App/Lib/Main.c", "old");
  OutputFile file;
  ASSERT_EQ(out_.Create("APP/LIB/MAIN.C", file), OutputStatus::Done);
  EXPECT_EQ(file.path(), "App/Lib/Main.c");
  ASSERT_EQ(out_.Create("APP/NEW/FILE", file), OutputStatus::Done);
  EXPECT_EQ(file.path(), "App/NEW/FILE");
}

TEST_F(OutputDirTest, ProtectedFilesAndReservedNamesAreNeverReplaced) {
  e2e::WriteFile(target_ + "/VOL.0", "volume");
  fs::create_hard_link(target_ + "/VOL.0", target_ + "/COPY");
  int volume = open((target_ + "/VOL.0").c_str(), O_RDONLY);
  ASSERT_GE(volume, 0);
  ASSERT_TRUE(out_.Protect(volume));
  close(volume);
  out_.ReserveNumbered("VOLARC");
  out_.Reserve("_");

  struct {
    const char* entry;
    OutputStatus expected;
  } cases[] = {
      {"VOL.0", OutputStatus::Protected},
      {"vol.0", OutputStatus::Protected},
      {"COPY", OutputStatus::Protected},
      {"volarc.12", OutputStatus::Protected},
      {"VOLARC.3/X", OutputStatus::Protected},
      {"_/X", OutputStatus::Protected},
      {"volarc.x", OutputStatus::Done},
      {"VOLARC.", OutputStatus::Done},
      {"VOLARC.12A", OutputStatus::Done},
      {"_X", OutputStatus::Done},
      {"SUB/VOLARC.1", OutputStatus::Done},
      // The volumes' floppy images, in any case.
      {"VOLARC.1.img", OutputStatus::Protected},
      {"volarc.20.IMA", OutputStatus::Protected},
      {"VOLARC.3.Img/X", OutputStatus::Protected},
      {"VOLARC.1.imgx", OutputStatus::Done},
      {"VOLARC.1.txt", OutputStatus::Done},
      {"VOLARC.img", OutputStatus::Done},
  };
  for (const auto& c : cases) {
    for (bool temporary : {false, true}) {
      SCOPED_TRACE(std::string(c.entry) + (temporary ? " (temporary)" : ""));
      EXPECT_EQ(Write(c.entry, "entry", temporary), c.expected);
    }
  }
  EXPECT_EQ(e2e::ReadFile(target_ + "/VOL.0"), "volume");
  EXPECT_EQ(fs::hard_link_count(target_ + "/VOL.0"), 2u);
  EXPECT_FALSE(fs::exists(target_ + "/volarc.12"));
  EXPECT_FALSE(fs::exists(target_ + "/_"));
}

TEST_F(OutputDirTest, CommitChecksTheFinalPlaceAgain) {
  e2e::WriteFile(target_ + "/VOL.0", "volume");
  int volume = open((target_ + "/VOL.0").c_str(), O_RDONLY);
  ASSERT_GE(volume, 0);
  ASSERT_TRUE(out_.Protect(volume));
  close(volume);

  OutputFile late_link, late_dir;
  ASSERT_EQ(out_.CreateTemporary("LATE", late_link), OutputStatus::Done);
  ASSERT_EQ(out_.CreateTemporary("DIR", late_dir), OutputStatus::Done);
  // While they are written, a protected file and a directory take their places.
  fs::create_hard_link(target_ + "/VOL.0", target_ + "/LATE");
  fs::create_directory(target_ + "/DIR");

  EXPECT_EQ(out_.Commit(late_link), OutputStatus::Protected);
  EXPECT_EQ(out_.Commit(late_dir), OutputStatus::IsDirectory);
  EXPECT_EQ(Describe(target_),
            (std::map<std::string, std::string>{
                {"VOL.0", "file volume"}, {"LATE", "file volume"}, {"DIR", "directory"}}));
}

TEST_F(OutputDirTest, CommitWorksWhereAFreeNameCannotBeAskedFor) {
  // A file system without a rename onto a free name only: the final place
  // is checked and renamed onto as for a file that replaces another.
  platform.rename_new_at = [](FileHandle, const char*, FileHandle, const char*) {
    return errno = EINVAL, false;
  };
  e2e::WriteFile(target_ + "/VOL.0", "volume");
  int volume = open((target_ + "/VOL.0").c_str(), O_RDONLY);
  ASSERT_GE(volume, 0);
  ASSERT_TRUE(out_.Protect(volume));
  close(volume);

  EXPECT_EQ(Write("sub/NEW", "new", true), OutputStatus::Done);
  OutputFile late;
  ASSERT_EQ(out_.CreateTemporary("LATE", late), OutputStatus::Done);
  fs::create_hard_link(target_ + "/VOL.0", target_ + "/LATE");
  EXPECT_EQ(out_.Commit(late), OutputStatus::Protected);
  EXPECT_EQ(Describe(target_), (std::map<std::string, std::string>{{"VOL.0", "file volume"},
                                                                   {"LATE", "file volume"},
                                                                   {"sub", "directory"},
                                                                   {"sub/NEW", "file new"}}));
}

TEST_F(OutputDirTest, ATemporaryReplacesTheFileOnlyWhenCommitted) {
  fs::create_directory(target_ + "/sub");
  e2e::WriteFile(target_ + "/sub/F", "old");

  OutputFile file;
  ASSERT_EQ(out_.CreateTemporary("SUB/F", file), OutputStatus::Done);
  EXPECT_TRUE(file.is_temporary());
  ASSERT_TRUE(platform.write(file.fd(), "new", 3));
  EXPECT_EQ(e2e::ReadFile(target_ + "/sub/F"), "old");
  EXPECT_EQ(e2e::ListDir(target_ + "/sub").size(), 2u);  // the file and its temporary
  ASSERT_EQ(out_.Commit(file), OutputStatus::Done);
  EXPECT_EQ(Describe(target_),
            (std::map<std::string, std::string>{{"sub", "directory"}, {"sub/F", "file new"}}));
}

TEST_F(OutputDirTest, DiscardRemovesOnlyWhatThisRunCreated) {
  e2e::WriteFile(target_ + "/KEEP", "old");
  {
    OutputFile discarded, dropped;
    ASSERT_EQ(out_.CreateTemporary("KEEP", discarded), OutputStatus::Done);
    ASSERT_TRUE(platform.write(discarded.fd(), "new", 3));
    out_.Discard(discarded);
    // Never committed: its temporary goes when the file object does.
    ASSERT_EQ(out_.CreateTemporary("OTHER", dropped), OutputStatus::Done);
  }
  EXPECT_EQ(Describe(target_), (std::map<std::string, std::string>{{"KEEP", "file old"}}));

  OutputFile created;
  ASSERT_EQ(out_.Create("NEW", created), OutputStatus::Done);
  out_.Discard(created);
  EXPECT_FALSE(fs::exists(target_ + "/NEW"));

  // A file that took the created one's place meanwhile is the user's.
  ASSERT_EQ(out_.Create("NEW", created), OutputStatus::Done);
  fs::remove(target_ + "/NEW");
  e2e::WriteFile(target_ + "/NEW", "user's");
  out_.Discard(created);
  EXPECT_EQ(e2e::ReadFile(target_ + "/NEW"), "user's");
}

// A temporary that another run is writing is held locked by it, and no
// sweep of a killed run's leftovers removes it (the first name a run under
// the directory's lock takes again, or the sweep of the directory's other
// temporaries), while an unlocked leftover still goes. Another open of the
// file stands for the other run: flock tells open files apart, not
// processes.
TEST_F(OutputDirTest, SweepsRemoveOnlyLeftoversNoRunHoldsLocked) {
  fs::create_directory(target_ + "/sub");
  const std::string live = target_ + "/sub/.F.kelvor-000000";
  const std::string dead = target_ + "/sub/.G.kelvor-000000";
  struct Case {
    const char* what;
    bool exclusive;
    std::vector<const char*> written;  // the files made, in order
  };
  const std::vector<Case> cases = {
      {"first names under the directory's lock", true, {"SUB/F", "SUB/G"}},
      {"sweep of the directory", false, {"SUB/H"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputDir out(platform);
    ASSERT_EQ(out.Open(target_.c_str(), false), OutputStatus::Done);
    out.SetExclusive(c.exclusive);
    e2e::WriteFile(live, "being written");
    e2e::WriteFile(dead, "killed");
    int other_run = open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other_run, 0);
    ASSERT_EQ(flock(other_run, LOCK_EX | LOCK_NB), 0);
    std::vector<std::string> expected = {".F.kelvor-000000"};
    for (const char* path : c.written) {
      OutputFile file;
      ASSERT_EQ(out.CreateTemporary(path, file), OutputStatus::Done);
      // This run's own temporary is locked against the others' sweeps.
      int probe = openat(file.dir_fd(), file.written_name().c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(probe, 0);
      EXPECT_NE(flock(probe, LOCK_EX | LOCK_NB), 0);
      close(probe);
      out.RemoveLeftovers(file);
      ASSERT_TRUE(platform.write(file.fd(), "new", 3));
      ASSERT_EQ(out.Commit(file), OutputStatus::Done);
      expected.push_back(fs::path(path).filename().string());
    }
    close(other_run);
    EXPECT_EQ(e2e::ListDir(target_ + "/sub"), expected);
    EXPECT_EQ(e2e::ReadFile(live), "being written");
    for (const char* path : c.written) {
      EXPECT_EQ(e2e::ReadFile(target_ + "/sub/" + fs::path(path).filename().string()), "new");
    }
    for (const char* path : c.written)
      fs::remove(target_ + "/sub/" + fs::path(path).filename().string());
  }
}

// Another run's sweep may take a new temporary for a killed run's leftover
// and remove it under its lock before this run locks it: the temporary is
// given up and the next name used, so the file still takes its place.
std::string swept_name;
decltype(Platform::lock_file) posix_lock_file = nullptr;

TEST_F(OutputDirTest, ATemporarySweptBeforeItsLockIsGivenUp) {
  posix_lock_file = platform.lock_file;
  swept_name = target_ + "/.F.kelvor-000000";
  platform.lock_file = [](FileHandle fd) {
    if (!swept_name.empty()) {
      EXPECT_EQ(unlink(swept_name.c_str()), 0);
      swept_name.clear();
    }
    return posix_lock_file(fd);
  };
  out_.SetExclusive(true);
  OutputFile file;
  ASSERT_EQ(out_.CreateTemporary("F", file), OutputStatus::Done);
  EXPECT_EQ(file.written_name(), ".F.kelvor-000001");
  ASSERT_TRUE(platform.write(file.fd(), "new", 3));
  EXPECT_EQ(out_.Commit(file), OutputStatus::Done);
  EXPECT_EQ(Describe(target_), (std::map<std::string, std::string>{{"F", "file new"}}));
}

// A directory's index answers for names that were not there when it was
// listed; what another process puts under a name after that is still
// looked at before the temporary takes the name.
TEST_F(OutputDirTest, ANameTakenAfterTheListingIsLookedAtBeforeCommit) {
  e2e::WriteFile(target_ + "/VOL.0", "volume");
  int volume = open((target_ + "/VOL.0").c_str(), O_RDONLY);
  ASSERT_GE(volume, 0);
  ASSERT_TRUE(out_.Protect(volume));
  close(volume);
  ASSERT_EQ(Write("FIRST", "first", true), OutputStatus::Done);  // the target is listed
  struct Case {
    const char* name;
    std::function<void(const std::string& at)> take;
    OutputStatus committed;
    const char* after;  // as Describe shows it
  };
  const std::vector<Case> cases = {
      {"DIR", [](const std::string& at) { fs::create_directory(at); }, OutputStatus::IsDirectory,
       "directory"},
      {"LINKED", [this](const std::string& at) { fs::create_hard_link(target_ + "/VOL.0", at); },
       OutputStatus::Protected, "file volume"},
      {"PLAIN", [](const std::string& at) { e2e::WriteFile(at, "theirs"); }, OutputStatus::Done,
       "file ours"},
  };
  std::map<std::string, std::string> expected = {{"VOL.0", "file volume"}, {"FIRST", "file first"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.take(target_ + "/" + c.name);
    OutputFile file;
    ASSERT_EQ(out_.CreateTemporary(c.name, file), OutputStatus::Done);
    ASSERT_TRUE(platform.write(file.fd(), "ours", 4));
    EXPECT_EQ(out_.Commit(file), c.committed);
    expected[c.name] = c.after;
  }
  EXPECT_EQ(Describe(target_), expected);
}

TEST_F(OutputDirTest, AFailedTemporaryLeavesTheExistingFile) {
  e2e::WriteFile(target_ + "/KEEP", "old");
  platform.create_excl_at = [](FileHandle, const char*, mode_t) -> FileHandle {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(Write("KEEP", "new", true), OutputStatus::Failed);
  EXPECT_EQ(out_.error(), ENOSPC);
  EXPECT_EQ(Describe(target_), (std::map<std::string, std::string>{{"KEEP", "file old"}}));
}

TEST_F(OutputDirTest, BadPathsAreRefusedBeforeAnythingIsMade) {
  for (const char* path : {"", "/etc/x", "a//b", "a/./b", "a/../../x", "..", "a/", "."}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Write(path, "x"), OutputStatus::BadPath);
  }
  EXPECT_TRUE(e2e::ListDir(target_).empty());
}

TEST_F(OutputDirTest, TheTargetIsOpenedOrMade) {
  fs::create_directory(dir_ / "real");
  Symlink("real", dir_ / "chosen");
  OutputDir out(platform);
  ASSERT_EQ(out.Open((dir_ / "chosen").c_str(), false), OutputStatus::Done);
  EXPECT_EQ(Write(out, "F", "via the user's link"), OutputStatus::Done);
  EXPECT_EQ(e2e::ReadFile(dir_ / "real/F"), "via the user's link");

  EXPECT_EQ(out.Open((dir_ / "missing").c_str(), false), OutputStatus::Failed);
  EXPECT_EQ(out.error(), ENOENT);
  ASSERT_EQ(out.Open((dir_ / "made").c_str(), true), OutputStatus::Done);
  EXPECT_EQ(Write(out, "F", "made"), OutputStatus::Done);
  EXPECT_EQ(e2e::ReadFile(dir_ / "made/F"), "made");
}

int list_dir_calls = 0;
decltype(Platform::list_dir) posix_list_dir = nullptr;

TEST_F(OutputDirTest, EachDirectoryIsListedOncePerRun) {
  posix_list_dir = platform.list_dir;
  list_dir_calls = 0;
  platform.list_dir = [](FileHandle fd, const char* name, void (*visit)(const char*, void*),
                         void* context) {
    ++list_dir_calls;
    return posix_list_dir(fd, name, visit, context);
  };
  e2e::WriteFile(target_ + "/Existing", "old");
  constexpr int FILES = 300;
  for (int i = 0; i < FILES; ++i) {
    std::string name = "F";
    name += std::to_string(i);
    ASSERT_EQ(Write("many/" + name, name), OutputStatus::Done);
    ASSERT_EQ(Write(name, name), OutputStatus::Done);
  }
  // Found again ignoring case, from the index kept up to date.
  ASSERT_EQ(Write("MANY/f7", "again"), OutputStatus::Done);
  ASSERT_EQ(Write("EXISTING", "new"), OutputStatus::Done);
  EXPECT_EQ(list_dir_calls, 2);  // the target and "many"
  EXPECT_EQ(e2e::ReadFile(target_ + "/many/F7"), "again");
  EXPECT_EQ(e2e::ReadFile(target_ + "/Existing"), "new");
  EXPECT_EQ(e2e::ListDir(target_ + "/many").size(), static_cast<std::size_t>(FILES));
}

// A directory kept open between two files is the one this run walked into:
// whatever takes its name meanwhile, a later file never goes through a link.
TEST_F(OutputDirTest, AKeptDirectoryChangedBetweenFilesNeverLeadsOutside) {
  struct Case {
    const char* title;
    std::function<void(const std::string& target)> change;
    OutputStatus expected;
    const char* lands_at;  // Done: where the second file is
  } cases[] = {
      {"moved away, a link in its place",
       [](auto& t) {
         fs::rename(t + "/SUB", t + "/MOVED");
         Symlink("../outside", t + "/SUB");
       },
       OutputStatus::Done, "MOVED/B"},
      {"removed, a link in its place",
       [](auto& t) {
         fs::remove_all(t + "/SUB");
         Symlink("../outside", t + "/SUB");
       },
       OutputStatus::CrossesLink, nullptr},
      {"removed and made again",
       [](auto& t) {
         fs::remove_all(t + "/SUB");
         fs::create_directory(t + "/SUB");
       },
       OutputStatus::Done, "SUB/B"},
  };
  for (const Case& c : cases) {
    for (bool temporary : {false, true}) {
      SCOPED_TRACE(std::string(c.title) + (temporary ? " (temporary)" : ""));
      e2e::TempDir dir;
      std::string target = dir / "target";
      std::string outside = dir / "outside";
      fs::create_directory(target);
      fs::create_directory(outside);
      OutputDir out(platform);
      ASSERT_EQ(out.Open(target.c_str(), false), OutputStatus::Done);
      ASSERT_EQ(Write(out, "SUB/A", "first", temporary), OutputStatus::Done);
      c.change(target);
      EXPECT_EQ(Write(out, "SUB/B", "second", temporary), c.expected);
      EXPECT_TRUE(e2e::ListDir(outside).empty());
      if (c.lands_at) {
        EXPECT_EQ(e2e::ReadFile(target + "/" + c.lands_at), "second");
      }
    }
  }
}

int open_dir_calls = 0;
decltype(Platform::open_dir_at) posix_open_dir_at = nullptr;

TEST_F(OutputDirTest, DirectoriesAreKeptOpenWithinABound) {
  posix_open_dir_at = platform.open_dir_at;
  open_dir_calls = 0;
  platform.open_dir_at = [](FileHandle at, const char* name) -> FileHandle {
    ++open_dir_calls;
    return posix_open_dir_at(at, name);
  };
  // Files taking turns between directories walk to each directory once.
  for (int i = 0; i < 30; ++i) {
    std::string name = "F" + std::to_string(i);
    ASSERT_EQ(Write("a/x/" + name, name, true), OutputStatus::Done);
    ASSERT_EQ(Write("b/" + name, name, true), OutputStatus::Done);
    ASSERT_EQ(Write(name, name, true), OutputStatus::Done);
  }
  EXPECT_EQ(open_dir_calls, 3 + 2 + 1);  // from the target: a, a/x; b; the target itself
  EXPECT_EQ(e2e::ReadFile(target_ + "/a/x/F29"), "F29");

  // However many directories are written, only a bounded number stay open.
  auto open_descriptors = [] { return e2e::ListDir("/proc/self/fd").size(); };
  std::size_t before = open_descriptors();
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(Write("many/d" + std::to_string(i) + "/F", "f"), OutputStatus::Done);
  }
  EXPECT_LE(open_descriptors(), before + 64);
  EXPECT_EQ(e2e::ReadFile(target_ + "/many/d0/F"), "f");
}

}  // namespace
