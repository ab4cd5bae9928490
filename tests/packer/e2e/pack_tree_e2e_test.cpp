// Packing a directory tree without a script (c --from DIR): the whole check
// over a real tree, listing every problem at once; the run after --exclude,
// restored byte for byte; the order of the items; the script --write-script
// leaves, which plain c packs into the same volumes whatever the options;
// and the rules of the prefix of items and of --exclude patterns.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "pack/tree_source.h"
#include "platform/exit_status.h"
#include "trees.h"

namespace {

using e2e::DataKind;
using e2e::MakeData;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Writes files below root, making their directories.
void WriteIn(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
    e2e::WriteFile(root + "/" + path, bytes);
  }
}

// Restored files against the packed ones, named on a difference rather than
// shown byte by byte.
void ExpectSameFiles(const std::map<std::string, std::string>& restored,
                     const std::map<std::string, std::string>& packed) {
  std::string names;
  for (const auto& [name, bytes] : restored) names += name + " ";
  EXPECT_EQ(restored.size(), packed.size()) << names;
  for (const auto& [name, bytes] : packed) {
    auto found = restored.find(name);
    ASSERT_NE(found, restored.end()) << name << " not restored; restored: " << names;
    EXPECT_TRUE(found->second == bytes) << name << " restored with other bytes";
  }
}

const std::string LONG_NAME(80, 'n');  // "sub/" and 80 bytes: over 81

// A tree with one of each problem, and files that are fine: blanks, an
// accent, a name ending in "!", a nested directory.
struct ProblemTree {
  std::map<std::string, std::string> good = {
      {"a b.txt", MakeData(DataKind::Text, 3000, 1)},
      {"caf\xC3\xA9.txt", MakeData(DataKind::Text, 500, 2)},
      {"bang!", MakeData(DataKind::Random, 300, 3)},
      {"sub/deep/w x.c", MakeData(DataKind::Random, 9000, 4)},
      {"empty", ""},
  };
  std::map<std::string, std::string> bad = {
      {"CAF\xC3\xA9.TXT", "same name ignoring case"},
      {"sub/" + LONG_NAME, "too long"},
      {"price\xE2\x82\xAC", "no code page 437 form"},
      {"latin\xE9", "no UTF-8"},
      {"back\\slash", "a backslash"},
  };
  explicit ProblemTree(const std::string& root) {
    WriteIn(root, good);
    WriteIn(root, bad);
    EXPECT_EQ(::symlink("a b.txt", (root + "/link").c_str()), 0);
    EXPECT_EQ(::mkfifo((root + "/fifo").c_str(), 0666), 0);
  }
};

// Every problem of the tree at once, by the file's name; nothing written.
// Then the same tree less what --exclude leaves out packs, and restores
// byte for byte, blanks, accent and "!" included.
TEST(PackTree, ListsEveryProblemThenPacksWhatIsLeft) {
  e2e::TempDir dir;
  ProblemTree tree(dir / "tree");
  const auto before = trees::Describe(dir.path());
  e2e::RunResult r = e2e::Kelvor(dir.path(), {"c", "--from", "tree", "SET", "/e"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_NE(r.out.find("\nError: files below tree refused; no volume written\n"), std::string::npos)
      << r.out;
  const std::vector<std::string> expected = {
      "kelvor: ./tree/fifo: not a regular file (a FIFO, a device...)",
      "kelvor: ./tree/link: symbolic link, not followed (-L follows it)",
      "kelvor: ./tree/back\\slash: backslash in the name: it would be restored as a directory "
      "separator",
      // The console is no UTF-8 one: only bytes a terminal takes for
      // controls are escaped.
      "kelvor: ./tree/latin\xE9: name not in UTF-8: its code page 437 form is unknown",
      "kelvor: ./tree/price\xE2\\x82\xAC: a character with no code page 437 form in the name",
      "kelvor: ./tree/sub/" + LONG_NAME + ": stored name sub/" + LONG_NAME +
          " too long (81 bytes at most)",
      "kelvor: ./tree/caf\xC3\xA9.txt: stored as caf\\x82.txt, the same name as "
      "./tree/CAF\xC3\xA9.TXT",
      "kelvor: tree: --skip-unstorable leaves out what the volumes cannot hold and packs the rest; "
      "-L follows symbolic links; --exclude PATTERN leaves out what it matches",
  };
  std::vector<std::string> lines = Lines(r.err);
  EXPECT_EQ(lines, expected) << r.err;
  EXPECT_EQ(trees::Describe(dir.path()), before);

  r = e2e::Kelvor(dir.path(), {"c",         "--from", "tree",      "SET",     "/e",        "/m4000",
                               "--exclude", "fifo",   "--exclude", "link",    "--exclude", "CAF*",
                               "--exclude", "sub/n*", "--exclude", "price*",  "--exclude", "latin*",
                               "--exclude", "back*",  "--exclude", "nothing*"});
  ASSERT_EQ(r.status, EXIT_DONE) << r.out << r.err;
  EXPECT_NE(r.err.find("kelvor: nothing*: warning: this pattern leaves no file out\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(e2e::Exists(dir / "SET.1"));  // split over volumes
  r = e2e::Kelvor(dir.path(), {"x", "SET.0", "-C", "out", "--lower"});
  ASSERT_EQ(r.status, EXIT_DONE) << r.out << r.err;
  ExpectSameFiles(trees::ReadTree(dir / "out"), tree.good);
}

// The items go in the byte order of the stored names' code page 437 form,
// "\" between parts: not in the order of the host's UTF-8 names. The
// written script shows it, one item a line (these one- and two-byte files
// only grow compressed: stored unchanged, they carry "!").
TEST(PackTree, ItemsInStoredNameOrder) {
  e2e::TempDir dir;
  WriteIn(dir / "t", {{"zeta", "z"},
                      {"Alpha", "A"},
                      {"a/b", "ab"},
                      {"a0", "a0"},
                      {"\xC3\xBC", "u"},    // code page 437 0x81
                      {"\xC3\xA1", "a"},    // 0xA0
                      {"\xC3\x87", "C"}});  // 0x80
  e2e::RunResult r =
      e2e::Kelvor(dir.path(), {"c", "--from", "t", "SET", "--write-script", "list.txt", "/e"});
  ASSERT_EQ(r.status, EXIT_DONE) << r.out << r.err;
  EXPECT_EQ(
      e2e::ReadFile(dir / "list.txt"),
      "./t/Alpha!\n./t/a0!\n./t/a/b!\n./t/zeta!\n./t/\xC3\x87!\n./t/\xC3\xBC!\n./t/\xC3\xA1!\n");
  EXPECT_NE(r.err.find("kelvor: list.txt: script of 7 item(s) written\n"), std::string::npos)
      << r.err;
}

// With each option of c, the tree packs into exactly the files that plain
// c packs from the script --write-script left: the same volumes, plan,
// manifest.
struct OptionCase {
  const char* name;
  std::vector<std::string> options;
};
void PrintTo(const OptionCase& c, std::ostream* os) {
  *os << c.name;
}

class PackTreeLikeScript : public testing::TestWithParam<OptionCase> {};

TEST_P(PackTreeLikeScript, SameFilesAsTheWrittenScript) {
  const OptionCase& c = GetParam();
  e2e::TempDir dir;
  WriteIn(dir / "app", {{"readme", MakeData(DataKind::Text, 7000, 1)},
                        {"bin/tool.exe", MakeData(DataKind::Binary, 12000, 2)},
                        {"bin/noise.dat", MakeData(DataKind::Random, 5000, 3)},
                        {"bin/keep!", MakeData(DataKind::Runs, 2000, 4)},
                        {"doc/a/notes.txt", MakeData(DataKind::Text, 4000, 5)},
                        {"doc/empty", ""}});
  std::filesystem::create_directories(dir / "one");
  std::filesystem::create_directories(dir / "two");
  std::vector<std::string> from = {"c", "--from", "app", "one/SET", "--write-script", "list.txt"};
  std::vector<std::string> script = {"c", "list", "two/SET"};
  from.insert(from.end(), c.options.begin(), c.options.end());
  script.insert(script.end(), c.options.begin(), c.options.end());
  e2e::RunResult by_tree = e2e::Kelvor(dir.path(), from);
  ASSERT_EQ(by_tree.status, EXIT_DONE) << by_tree.out << by_tree.err;
  e2e::RunResult by_script = e2e::Kelvor(dir.path(), script);
  ASSERT_EQ(by_script.status, EXIT_DONE) << by_script.out << by_script.err;

  const auto one = trees::Describe(dir / "one");
  EXPECT_EQ(one, trees::Describe(dir / "two"));
  // The random bytes only grow compressed: the tree run stores them
  // unchanged and its script says so with "!".
  const std::string written = e2e::ReadFile(dir / "list.txt");
  EXPECT_NE(written.find("./app/bin/noise.dat!\n"), std::string::npos) << written;
  EXPECT_NE(written.find("./app/readme\n"), std::string::npos) << written;
  std::string tree_out = by_tree.out;
  for (std::size_t at; (at = tree_out.find("one/SET")) != std::string::npos;) {
    tree_out.replace(at, 3, "two");
  }
  // Its only other lines: tosk's, trying the random bytes first.
  const std::string trial = "Source      : ./app/bin/noise.dat\nDestination : _\nIn : 5000 bytes\n";
  if (const std::size_t at = tree_out.find(trial); at != std::string::npos) {
    const std::size_t end = tree_out.find("Out/In: ", at);
    ASSERT_NE(end, std::string::npos) << tree_out;
    tree_out.erase(at, tree_out.find('\n', end) + 1 - at);
  }
  EXPECT_EQ(tree_out, by_script.out);
  const bool dry_run = c.options[0] == "-n";
  EXPECT_EQ(one.empty(), dry_run);
  if (dry_run) return;
  e2e::RunResult x = e2e::Kelvor(dir.path(), {"x", "one/SET.0", "-C", "out", "--lower"});
  ASSERT_EQ(x.status, EXIT_DONE) << x.out << x.err;
  ExpectSameFiles(trees::ReadTree(dir / "out"), trees::ReadTree(dir / "app"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, PackTreeLikeScript,
    testing::Values(OptionCase{"Split", {"/m6000"}},
                    OptionCase{"OnThreads", {"-j", "2", "-q", "/m6000"}},
                    OptionCase{"Best", {"--best"}},
                    OptionCase{"StoreIncompressible", {"--store-incompressible", "-j", "2"}},
                    OptionCase{"Manifest", {"--manifest", "/m9000"}},
                    OptionCase{"Disk", {"--disk", "160"}}, OptionCase{"DryRun", {"-n", "/m5000"}}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// Floppy images are made from a tree as from a script, and test whole.
TEST(PackTree, Images) {
  e2e::TempDir dir;
  WriteIn(dir / "app", {{"big", MakeData(DataKind::Random, 200000, 1)},
                        {"small", MakeData(DataKind::Text, 900, 2)}});
  e2e::RunResult r =
      e2e::Kelvor(dir.path(), {"c", "--from", "app", "DISKS", "--disk", "160", "--image",
                               "--write-script", "list.txt", "--manifest", "/e"});
  ASSERT_EQ(r.status, EXIT_DONE) << r.out << r.err;
  EXPECT_TRUE(e2e::Exists(dir / "DISKS.1.img"));
  // The random bytes only grow compressed: stored unchanged, marked "!".
  EXPECT_EQ(e2e::ReadFile(dir / "list.txt"), "./app/big!\n./app/small\n");
  r = e2e::Kelvor(dir.path(), {"t", "DISKS.0.img", "/e"});
  EXPECT_EQ(r.status, EXIT_DONE) << r.out << r.err;
  EXPECT_NE(r.out.find("Intact: every file matches the manifest."), std::string::npos) << r.out;
}

// What keeps --write-script from writing its script is refused with the
// check's other problems, before anything is written; a user's file is
// never replaced.
TEST(PackTree, WriteScriptRefusals) {
  struct Case {
    const char* name;
    std::string directory;  // --from, relative to the test's directory
    std::string script;     // --write-script
    std::vector<std::string> lines;
  } cases[] = {
      {"blank",
       "t",
       "list.txt",
       {"kelvor: ./t/a b: blank in the name: a script cannot hold it (--write-script)"}},
      {"existing file",
       "t",
       "OLD.TXT",
       {"kelvor: ./t/a b: blank in the name: a script cannot hold it (--write-script)",
        "kelvor: OLD.TXT: already exists, not replaced (--write-script)"}},
      {"existing file ignoring case",
       "t",
       "old.txt",
       {"kelvor: ./t/a b: blank in the name: a script cannot hold it (--write-script)",
        "kelvor: old.txt: already exists, not replaced (--write-script)"}},
      {"deep directory",
       "deep/er/t",
       "list.txt",
       {"kelvor: er/t/a b: blank in the name: a script cannot hold it (--write-script)",
        "kelvor: deep/er/t: --write-script: a script's items could not name these files from "
        "here; give the directory, without blanks, as NAME, ./NAME, ../NAME, /NAME or A/NAME"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    WriteIn(dir.path(), {{c.directory + "/a b", "x"}, {"OLD.TXT", "mine"}});
    const auto before = trees::Describe(dir.path());
    e2e::RunResult r = e2e::Kelvor(
        dir.path(), {"c", "--from", c.directory, "SET", "--write-script", c.script, "/e"});
    EXPECT_EQ(r.status, EXIT_FAILED);
    EXPECT_EQ(Lines(r.err), c.lines) << r.err;
    EXPECT_EQ(trees::Describe(dir.path()), before);
  }
}

// --exclude and --write-script need --from; with --from every name is the
// base name, wherever --from stands.
TEST(PackTree, CommandLine) {
  e2e::TempDir dir;
  WriteIn(dir / "t", {{"f", "f"}});
  e2e::RunResult r = e2e::Kelvor(dir.path(), {"c", "list", "--exclude", "x", "/e"});
  EXPECT_EQ(r.status, EXIT_USAGE);
  EXPECT_EQ(r.err, "kelvor: --exclude: only with --from\n");
  r = e2e::Kelvor(dir.path(), {"c", "list", "--write-script", "s.txt", "/e"});
  EXPECT_EQ(r.status, EXIT_USAGE);
  EXPECT_EQ(r.err, "kelvor: --write-script: only with --from\n");
  r = e2e::Kelvor(dir.path(), {"c", "OUT", "/e", "--from", "t"});
  EXPECT_EQ(r.status, EXIT_DONE) << r.out << r.err;
  EXPECT_TRUE(e2e::Exists(dir / "OUT.0"));
  r = e2e::Kelvor(dir.path(), {"c", "--from", "missing", "/e"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_EQ(r.err, "kelvor: missing: No such file or directory\n");
  EXPECT_FALSE(e2e::Exists(dir / "VOLARC.0"));
}

// Packing the current directory leaves the run's lock out; an earlier set
// of the same name inside the tree is refused like any listed volume.
TEST(PackTree, CurrentDirectory) {
  e2e::TempDir dir;
  WriteIn(dir.path(), {{"f.txt", "data"}});
  e2e::RunResult r = e2e::Kelvor(dir.path(), {"c", "--from", ".", "SET", "/e"});
  ASSERT_EQ(r.status, EXIT_DONE) << r.out << r.err;
  r = e2e::Kelvor(dir.path(), {"c", "--from", ".", "SET", "/e"});
  EXPECT_EQ(r.status, EXIT_FAILED);
  EXPECT_NE(r.err.find("kelvor: ././SET.0: it is SET.0, written by this run\n"), std::string::npos)
      << r.err;
  r = e2e::Kelvor(dir.path(), {"c", "--from", ".", "SET", "/e", "--exclude", "SET.*"});
  ASSERT_EQ(r.status, EXIT_DONE) << r.out << r.err;
  r = e2e::Kelvor(dir.path(), {"l", "SET.0"});
  EXPECT_EQ(r.status, EXIT_DONE);
  EXPECT_NE(r.out.find("F.TXT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("LOCK"), std::string::npos) << r.out;
}

// How items begin: DIR itself when it has one separator, "./DIR" with
// none; only those name the files from the current directory.
TEST(TreeItems, Prefix) {
  struct Case {
    const char* directory;
    const char* prefix;
    bool from_here;
  } cases[] = {
      {"tree", "./tree", true},
      {"tree/", "./tree", true},
      {"./tree", "./tree", true},
      {"../tree", "../tree", true},
      {"/tree", "/tree", true},
      {"a/tree", "a/tree", true},
      {".", "./.", true},
      {"/", "/.", true},
      {"/abs/a/tree", "a/tree", false},
      {"my tree", "./my tree", false},
      {"a\\b", "a\\b", false},
      {"bad\xE9", "./.", false},
  };
  for (const Case& c : cases) {
    TreeItemPrefix prefix = ItemPrefixOf(c.directory);
    EXPECT_EQ(prefix.prefix, c.prefix) << c.directory;
    EXPECT_EQ(prefix.from_here, c.from_here) << c.directory;
  }
}

// --exclude: a glob in which "*" crosses "/", on the relative path and on
// the last component, case counting and "\" escaping; a trailing "/" for
// directories only.
TEST(TreeItems, ExcludePatterns) {
  struct Case {
    const char* pattern;
    const char* rel;
    bool is_directory;
    bool excluded;
  } cases[] = {
      {"*.o", "src/x.o", false, true},
      {"*.o", "src/x.c", false, false},
      {"docs/old", "docs/old", true, true},
      {"old", "docs/old", true, true},
      {"build/*", "build/a/b", false, true},
      {"b*", "ab", false, false},
      {"cache/", "cache", true, true},
      {"cache/", "cache", false, false},
      {"[ab].c", "x/b.c", false, true},
      {"?.c", "xy.c", false, false},
      {"sub/x", "other/sub/x", false, false},
      {"A*", "abc", false, false},  // case counts
      {"a\\*", "a*", false, true},
      {"a\\*", "ab", false, false},
  };
  for (const Case& c : cases) {
    std::string rel = c.rel;
    std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
    EXPECT_EQ(ExcludedBy(c.pattern, rel, name, c.is_directory), c.excluded)
        << c.pattern << " " << c.rel;
  }
}

}  // namespace

// A tree as a user's disk holds it: links to a file, to a directory, out of
// the tree, to nothing and back up (a loop), a long name, two names equal
// ignoring case, a FIFO, a name with no code page 437 form, accents, blanks
// and data that only grows compressed. dir/outside.txt lies beside it.
struct RealTree {
  std::map<std::string, std::string> good = {
      {"A.TXT", MakeData(DataKind::Text, 2000, 11)},
      {"a b.txt", MakeData(DataKind::Text, 3000, 12)},
      {"caf\xC3\xA9.txt", MakeData(DataKind::Text, 500, 13)},
      {"dir/inner.txt", MakeData(DataKind::Text, 1500, 14)},
      {"noise.bin", MakeData(DataKind::Random, 6000, 15)},
  };
  std::string outside = MakeData(DataKind::Text, 700, 16);
  bool unreadable = false;  // a file root could read anyway is left out
  explicit RealTree(const std::string& dir) {
    const std::string root = dir + "/tree";
    WriteIn(root, good);
    WriteIn(root, {{"a.txt", "same name ignoring case"},
                   {"sub/" + LONG_NAME, "too long"},
                   {"price\xE2\x82\xAC", "no code page 437 form"}});
    e2e::WriteFile(dir + "/outside.txt", outside);
    EXPECT_EQ(::symlink("dir/inner.txt", (root + "/link_file").c_str()), 0);
    EXPECT_EQ(::symlink("dir", (root + "/link_dir").c_str()), 0);
    EXPECT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);
    EXPECT_EQ(::symlink("..", (root + "/dir/loop").c_str()), 0);
    EXPECT_EQ(::symlink("../outside.txt", (root + "/outside").c_str()), 0);
    EXPECT_EQ(::mkfifo((root + "/fifo").c_str(), 0666), 0);
    if (::geteuid() != 0) {
      e2e::WriteFile(root + "/secret", "unreadable");
      EXPECT_EQ(::chmod((root + "/secret").c_str(), 0), 0);
      unreadable = true;
    }
  }
  // What x --lower gives back of the files packed.
  std::map<std::string, std::string> Restored(bool followed) const {
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : good) {
      files[name == "A.TXT" ? "a.txt" : name] = bytes;
    }
    if (followed) {
      files["link_file"] = good.at("dir/inner.txt");
      files["link_dir/inner.txt"] = good.at("dir/inner.txt");
      files["outside"] = outside;
    }
    return files;
  }
};

const std::string SKIP_NOT_REGULAR = "not a regular file (a FIFO, a device...)";
const std::string SKIP_LINK = "symbolic link, not followed (-L follows it)";
const std::string SKIP_LOOP = "symbolic link to a directory that holds it (a loop)";
const std::string WAYS =
    "--skip-unstorable leaves out what the volumes cannot hold and packs the rest; -L follows "
    "symbolic links; --exclude PATTERN leaves out what it matches";

// The lines naming what was left out, sorted, and the rest of stderr.
std::vector<std::string> SkippedLines(const std::string& err) {
  std::vector<std::string> skipped;
  for (const std::string& line : Lines(err)) {
    if (line.find(": skipped: ") != std::string::npos) skipped.push_back(line);
  }
  std::sort(skipped.begin(), skipped.end());
  return skipped;
}

struct SkipCase {
  const char* name;
  std::vector<std::string> options;
  bool followed;
};
void PrintTo(const SkipCase& c, std::ostream* os) {
  *os << c.name;
}
class PackRealTree : public testing::TestWithParam<SkipCase> {};

// --skip-unstorable: one line for each file left out, the first of two
// names equal ignoring case kept, a count, status 0; the rest packs and
// restores byte for byte. With -L the links to files and directories pack
// what they point to, outside the tree too; loops and a link to nothing
// are left out. -n lists the same and writes nothing.
TEST_P(PackRealTree, SkipsWhatCannotBeStoredAndPacksTheRest) {
  const SkipCase& c = GetParam();
  e2e::TempDir dir;
  RealTree tree(dir.path());
  std::vector<std::string> args = {"c", "--from", "tree", "SET", "/e", "--skip-unstorable"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const bool dry_run = std::find(c.options.begin(), c.options.end(), "-n") != c.options.end();
  const auto before = trees::Describe(dir.path());
  e2e::RunResult r = e2e::Kelvor(dir.path(), args);
  ASSERT_EQ(r.status, EXIT_DONE) << r.out << r.err;

  std::vector<std::string> expected = {
      "kelvor: ./tree/fifo: skipped: " + SKIP_NOT_REGULAR,
      "kelvor: ./tree/a.txt: skipped: stored as a.txt, the same name as ./tree/A.TXT",
      "kelvor: ./tree/price\xE2\\x82\xAC: skipped: a character with no code page 437 form in the "
      "name",
      "kelvor: ./tree/sub/" + LONG_NAME + ": skipped: stored name sub/" + LONG_NAME +
          " too long (81 bytes at most)",
  };
  if (c.followed) {
    expected.push_back(
        "kelvor: ./tree/dangling: skipped: symbolic link to nothing (No such file or directory)");
    expected.push_back("kelvor: ./tree/dir/loop: skipped: " + SKIP_LOOP);
    expected.push_back("kelvor: ./tree/link_dir/loop: skipped: " + SKIP_LOOP);
  } else {
    for (const char* link : {"dangling", "dir/loop", "link_dir", "link_file", "outside"}) {
      expected.push_back("kelvor: ./tree/" + std::string(link) + ": skipped: " + SKIP_LINK);
    }
  }
  if (tree.unreadable) {
    expected.push_back("kelvor: ./tree/secret: skipped: cannot read (Permission denied)");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SkippedLines(r.err), expected) << r.err;
  EXPECT_NE(r.err.find("kelvor: tree: " + std::to_string(expected.size()) +
                       " file(s) skipped (--skip-unstorable)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(WAYS), std::string::npos) << r.err;
  if (dry_run) {
    EXPECT_EQ(trees::Describe(dir.path()), before);
    return;
  }
  r = e2e::Kelvor(dir.path(), {"x", "SET.0", "-C", "out", "--lower"});
  ASSERT_EQ(r.status, EXIT_DONE) << r.out << r.err;
  ExpectSameFiles(trees::ReadTree(dir / "out"), tree.Restored(c.followed));
}

INSTANTIATE_TEST_SUITE_P(
    Options, PackRealTree,
    testing::Values(SkipCase{"Skip", {}, false}, SkipCase{"SkipOnThreads", {"-j", "2"}, false},
                    SkipCase{"Follow", {"-L"}, true},
                    SkipCase{"FollowLongForm", {"--dereference", "-j", "2"}, true},
                    SkipCase{"DryRun", {"-n", "/m5000"}, false},
                    SkipCase{"FollowDryRun", {"-n", "-L", "/m5000"}, true}),
    [](const testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

// Without --skip-unstorable the same tree is refused whole, and the
// refusal names the options that pass it; with -L a loop and a link to
// nothing are among its problems, a link to a file or directory is not.
TEST(PackRealTree, RefusalNamesTheWaysPast) {
  for (const bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "-L" : "without -L");
    e2e::TempDir dir;
    RealTree tree(dir.path());
    std::vector<std::string> args = {"c", "--from", "tree", "SET", "/e"};
    if (follow) args.push_back("-L");
    const auto before = trees::Describe(dir.path());
    e2e::RunResult r = e2e::Kelvor(dir.path(), args);
    EXPECT_EQ(r.status, EXIT_FAILED) << r.out << r.err;
    EXPECT_TRUE(e2e::EndsWith(r.err, "kelvor: tree: " + WAYS + "\n")) << r.err;
    EXPECT_EQ(trees::Describe(dir.path()), before);
    const bool loop_named =
        r.err.find("kelvor: ./tree/dir/loop: " + SKIP_LOOP + "\n") != std::string::npos;
    EXPECT_EQ(loop_named, follow) << r.err;
    const bool dangling_named =
        r.err.find("kelvor: ./tree/dangling: symbolic link to nothing") != std::string::npos;
    EXPECT_EQ(dangling_named, follow) << r.err;
    EXPECT_EQ(r.err.find("kelvor: ./tree/link_file: " + SKIP_LINK) != std::string::npos, !follow)
        << r.err;
    EXPECT_EQ(r.err.find("kelvor: ./tree/link_dir: ") != std::string::npos, !follow) << r.err;
  }
}

// --skip-unstorable and -L belong to a tree: refused with a script.
TEST(PackRealTree, OptionsNeedFrom) {
  for (const char* option : {"--skip-unstorable", "-L", "--dereference"}) {
    e2e::TempDir dir;
    e2e::WriteFile(dir / "LIST.TXT", "a\n");
    e2e::WriteFile(dir / "a", "a");
    e2e::RunResult r = e2e::Kelvor(dir.path(), {"c", "list", option, "/e"});
    EXPECT_EQ(r.status, 1) << option << r.out << r.err;
    EXPECT_NE(r.err.find("only with --from"), std::string::npos) << option << r.err;
    EXPECT_FALSE(e2e::Exists(dir / "VOLARC.0")) << option;
  }
}

// A file that two disks hold, begun late in a volume, leaves the next one
// larger than a disk: the image run and its dry run name the volume and the
// ways past it, and each way named does pass it.
TEST(PackRealTree, VolumeOverDiskNamesTheWays) {
  const std::string ways =
      "kelvor: a volume outgrows the disk where a file falls; ways past it: a larger --disk, "
      "--exclude PATTERN to leave it out, or --disk without --image: the volume then outgrows the "
      "disk\n";
  const std::vector<std::string> base = {"c", "--from", "t", "D", "--disk", "160", "--image", "/e"};
  struct Way {
    const char* what;
    std::vector<std::string> args;
  } const ways_past[] = {
      {"a larger disk", {"c", "--from", "t", "D", "--disk", "360", "--image", "/e"}},
      {"--exclude", {"c", "--from", "t", "D", "--disk", "160", "--image", "/e", "--exclude", "b"}},
      {"without --image", {"c", "--from", "t", "D", "--disk", "160", "/e"}},
  };
  for (const char* dry : {"", "-n"}) {
    SCOPED_TRACE(*dry ? "-n" : "images");
    e2e::TempDir dir;
    WriteIn(dir / "t", {{"a", MakeData(DataKind::Random, 100000, 23)},
                        {"b", MakeData(DataKind::Random, 300000, 24)}});
    std::vector<std::string> args = base;
    if (*dry) args.push_back(dry);
    e2e::RunResult r = e2e::Kelvor(dir.path(), args);
    EXPECT_EQ(r.status, EXIT_FAILED) << r.out << r.err;
    EXPECT_NE(r.err.find("kelvor: D.1: too large for an image: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("two disks"), std::string::npos) << r.err;
    EXPECT_TRUE(e2e::EndsWith(r.err, ways)) << r.err;
    EXPECT_FALSE(e2e::Exists(dir / "D.0.img"));
    EXPECT_FALSE(e2e::Exists(dir / "D.0"));
    for (const Way& way : ways_past) {
      SCOPED_TRACE(way.what);
      args = way.args;
      if (*dry) args.push_back(dry);
      r = e2e::Kelvor(dir.path(), args);
      EXPECT_EQ(r.status, EXIT_DONE) << r.out << r.err;
      EXPECT_EQ(r.err.find("ways past it"), std::string::npos) << r.err;
    }
  }
}

// A file too large for two disks: the refusal names the ways past it, for
// images and in the dry run, and the --exclude it names does pass it.
TEST(PackRealTree, TooLargeForTwoDisksNamesTheWays) {
  const std::string ways =
      "kelvor: a file spans two disks at most; ways past it: a larger --disk, --exclude PATTERN "
      "to leave it out, or /mSIZE without --disk and --image: a volume then outgrows the size\n";
  for (const char* dry : {"", "-n"}) {
    SCOPED_TRACE(*dry ? "-n" : "images");
    e2e::TempDir dir;
    WriteIn(dir / "t", {{"big", MakeData(DataKind::Random, 400000, 21)},
                        {"small", MakeData(DataKind::Text, 900, 22)}});
    std::vector<std::string> args = {"c", "--from", "t", "D", "--disk", "160", "--image", "/e"};
    if (*dry) args.push_back(dry);
    e2e::RunResult r = e2e::Kelvor(dir.path(), args);
    EXPECT_EQ(r.status, EXIT_FAILED) << r.out << r.err;
    EXPECT_NE(r.err.find("kelvor: ./t/big: "), std::string::npos) << r.err;
    EXPECT_TRUE(e2e::EndsWith(r.err, ways)) << r.err;
    EXPECT_FALSE(e2e::Exists(dir / "D.0.img"));
    args.insert(args.end(), {"--exclude", "big"});
    r = e2e::Kelvor(dir.path(), args);
    EXPECT_EQ(r.status, EXIT_DONE) << r.out << r.err;
  }
}
