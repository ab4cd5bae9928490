// The set's manifest: digests streamed through libcrypto, written so that
// the real "sha256sum -c" accepts it, read back as sha256sum writes it,
// damaged files and malformed lines caught, and the file written under a
// temporary name that never replaces anything but the manifest itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "e2e.h"
#include "platform/platform.h"
#include "set/digest.h"
#include "set/manifest.h"

namespace {

// Sets the manifest code against the installed sha256sum in both directions. Sample files are
// digested through one Sha256 and listed by ManifestWriter, then sha256sum or a Manifest loaded
// from the saved file checks them; elsewhere sha256sum's own output goes straight into
// Manifest::Parse. The line tests feed single texts to Parse, and the last tests make steps of
// loading or saving fail by replacing calls in the global platform table, which has to be reset
// before the next test.
const std::string SHA256SUM = "/usr/bin/sha256sum";

// Files as a restore leaves them: upper-cased names below subdirectories,
// a name from code page 437, and names sha256sum has to escape.
struct RestoredFile {
  // Relative to the test's directory, with "/" between parts. The same bytes go into the manifest
  // line, so sha256sum has to run in that directory.
  std::string name;
  std::string data;
};

// Tests rely on the order: files[0] is README.TXT, and files[1] is the large DATA/MAP.DAT, which
// must not be empty because a byte in its middle gets flipped.
std::vector<RestoredFile> SampleFiles() {
  return {
      {"README.TXT", e2e::MakeData(e2e::DataKind::Text, 3000, 1)},
      {"DATA/MAP.DAT", e2e::MakeData(e2e::DataKind::Random, 1 << 20, 2)},
      {"DATA/EMPTY.DAT", ""},
      {"CAF\xC3\xA9.TXT", "caf\xC3\xA9\n"},
      {"BACK\\SLASH.TXT", "a backslash in a Linux name\n"},
      {"NEW\nLINE.TXT", "a newline in a Linux name\n"},
      {"CR\rRETURN.TXT", "a carriage return\n"},
  };
}

// Digests a file's bytes in uneven pieces, as a restore streams them.
Sha256Digest DigestInPieces(Sha256& sha, const std::string& data) {
  // Pieces grow 1, 4, 13, 40 and so on. For 3000 bytes the eighth starts at 1636 and is cut from
  // 3280 to the 1364 bytes left. Empty data skips the loop, which gives the digest of no input.
  std::size_t piece = 1;
  for (std::size_t at = 0; at < data.size(); at += piece, piece = piece * 3 + 1) {
    sha.Update(data.data() + at, std::min(piece, data.size() - at));
  }
  // Callers pass the same Sha256 for the next file, so Finish has to leave it ready to start
  // afresh.
  return sha.Finish();
}

class ManifestTest : public ::testing::Test {
 protected:
  // Reset on both sides of a test, so that a call replaced in one never reaches the next, even
  // when an assertion ends the test early.
  void SetUp() override { ResetPlatform(); }
  void TearDown() override { ResetPlatform(); }

  // Writes the files below the test's directory and the manifest beside
  // them, digested through one Sha256 used again for each file.
  void WriteSetAndManifest(const std::vector<RestoredFile>& files) {
    // Two of the samples lie below DATA, so it is made before any file is written.
    mkdir((dir_ / "DATA").c_str(), 0777);
    Sha256 sha;
    ManifestWriter writer;
    for (const auto& file : files) {
      e2e::WriteFile(dir_ / file.name, file.data);
      writer.Add(file.name, DigestInPieces(sha, file.data));
    }
    // ASSERT_TRUE compiles only in a function returning void, so this helper has to stay void.
    ASSERT_TRUE(writer.Save(dir_ / "VOLARC.sha256")) << std::strerror(errno);
  }

  e2e::TempDir dir_;
};

TEST_F(ManifestTest, CheckedBySha256sumInTheRestoredDirectory) {
  std::vector<RestoredFile> files = SampleFiles();
  WriteSetAndManifest(files);
  // Without --strict, sha256sum only warns about a badly formed line and may still end with 0. The
  // check for empty error output catches such warnings too.
  e2e::RunResult run =
      e2e::Run({SHA256SUM, "--strict", "-c", "VOLARC.sha256"}, e2e::InDir(dir_.path()));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // Only the manifest beside the files: no temporary left.
  std::vector<std::string> expected = {"VOLARC.sha256"};
  for (const auto& file : files) {
    // A name without "/" gives npos and so stays whole. DATA/MAP.DAT and DATA/EMPTY.DAT both give
    // DATA, which is listed once.
    std::string top = file.name.substr(0, file.name.find('/'));
    if (std::find(expected.begin(), expected.end(), top) == expected.end()) expected.push_back(top);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(e2e::ListDir(dir_.path()), expected);
}

TEST_F(ManifestTest, FlippedByteCaughtBySha256sumAndByTheCheck) {
  std::vector<RestoredFile> files = SampleFiles();
  WriteSetAndManifest(files);
  std::string damaged = files[1].data;
  // Flips the lowest bit of the byte at 524288, the middle of 1048576. The length stays the same,
  // so only the digest can show the damage, and files[1].data keeps the original.
  damaged[damaged.size() / 2] ^= 0x01;
  e2e::WriteFile(dir_ / files[1].name, damaged);

  e2e::RunResult run = e2e::Run({SHA256SUM, "-c", "VOLARC.sha256"}, e2e::InDir(dir_.path()));
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("DATA/MAP.DAT: FAILED"), std::string::npos) << run.out;

  Manifest manifest;
  ManifestError error;
  ASSERT_TRUE(manifest.Load(dir_ / "VOLARC.sha256", error)) << error.line;
  ASSERT_EQ(manifest.size(), files.size());
  Sha256 sha;
  for (const auto& file : files) {
    // Read back from disk, since the damage is there and not in the sample's data.
    std::string on_disk = e2e::ReadFile(dir_ / file.name);
    sha.Update(on_disk.data(), on_disk.size());
    DigestCheck expected = file.name == files[1].name ? DigestCheck::Mismatch : DigestCheck::Match;
    EXPECT_EQ(manifest.Check(file.name, sha.Finish()), expected) << file.name;
  }
}

TEST_F(ManifestTest, FilesNotListedAndListedFilesNeverSeen) {
  std::vector<RestoredFile> files = SampleFiles();
  WriteSetAndManifest(files);
  Manifest manifest;
  ManifestError error;
  ASSERT_TRUE(manifest.Load(dir_ / "VOLARC.sha256", error));
  Sha256 sha;
  sha.Update(files[0].data.data(), files[0].data.size());
  Sha256Digest readme = sha.Finish();
  EXPECT_EQ(manifest.Check("README.TXT", readme), DigestCheck::Match);
  // Names are compared as restored: another case is another file.
  EXPECT_EQ(manifest.Check("readme.txt", readme), DigestCheck::NotListed);
  EXPECT_EQ(manifest.Check("EXTRA.TXT", readme), DigestCheck::NotListed);
  std::vector<std::string> unseen;
  // Starts at 1 because README.TXT was checked above. The rest are expected in the order they were
  // written, and the names that were not listed must not appear.
  for (std::size_t i = 1; i < files.size(); ++i) unseen.push_back(files[i].name);
  EXPECT_EQ(manifest.Unseen(), unseen);
}

// What sha256sum itself writes, escapes included, reads back digest for digest.
TEST_F(ManifestTest, ReadsWhatSha256sumWrites) {
  std::vector<RestoredFile> files = SampleFiles();
  mkdir((dir_ / "DATA").c_str(), 0777);
  std::vector<std::string> argv = {SHA256SUM};
  for (const auto& file : files) {
    e2e::WriteFile(dir_ / file.name, file.data);
    argv.push_back(file.name);
  }
  e2e::RunResult run = e2e::Run(argv, e2e::InDir(dir_.path()));
  ASSERT_EQ(run.status, 0) << run.err;
  Manifest manifest;
  ManifestError error;
  // Takes the output as it stands, one line for each file, without a manifest file in between.
  ASSERT_TRUE(manifest.Parse(run.out, error)) << "line " << error.line;
  ASSERT_EQ(manifest.size(), files.size());
  Sha256 sha;
  for (const auto& file : files) {
    EXPECT_EQ(manifest.Check(file.name, DigestInPieces(sha, file.data)), DigestCheck::Match)
        << file.name;
  }
  EXPECT_TRUE(manifest.Unseen().empty());
}

TEST(ManifestLines, ReadAsSha256sumReadsThem) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  Sha256 sha;
  sha.Update("abc", 3);
  Sha256Digest abc_digest = sha.Finish();
  // Ties the text used in the lines below to the digest that Check is given, so a failure further
  // down lies in the parsing and not in the hashing.
  ASSERT_EQ(DigestHex(abc_digest), abc);
  std::string upper = abc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // After the digest comes one blank or tab, then perhaps a second blank or "*" that is not part
  // of the name; with three blanks the third therefore begins the name. In the escaped case the
  // file holds A\\B\nC\rD with its backslashes written out, which reads back as A, backslash, B,
  // newline, C, carriage return, D.
  struct Case {
    std::string text;
    const char* name;  // the one file the line names
  } cases[] = {
      {abc + "  A.TXT\n", "A.TXT"},
      {abc + " *A.TXT\n", "A.TXT"},  // binary mode
      {abc + " A.TXT\n", "A.TXT"},
      {abc + "\tA.TXT\n", "A.TXT"},
      {abc + "   A.TXT\n", " A.TXT"},  // a name may begin with a blank
      {"  " + abc + "  A.TXT\n", "A.TXT"},
      {abc + "  A.TXT\r\n", "A.TXT"},
      {abc + "  A.TXT", "A.TXT"},  // no newline at the end
      {upper + "  A.TXT\n", "A.TXT"},
      {"# made by hand\n" + abc + "  A.TXT\n", "A.TXT"},
      {"\\" + abc + "  A\\\\B\\nC\\rD\n", "A\\B\nC\rD"},
      {abc + "  A\\nB\n", "A\\nB"},  // escapes only on a line that begins with "\"
  };
  for (const auto& c : cases) {
    Manifest manifest;
    ManifestError error;
    ASSERT_TRUE(manifest.Parse(c.text, error)) << c.text << " line " << error.line;
    // One entry exactly: the "#" line must not count as a file.
    EXPECT_EQ(manifest.size(), 1u) << c.text;
    EXPECT_EQ(manifest.Check(c.name, abc_digest), DigestCheck::Match) << c.text;
  }
}

TEST(ManifestLines, MalformedLinesRefusedWithTheirNumber) {
  const std::string good = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // Two good lines put before a bad one, so that the expected number 3 shows lines are really
  // counted, from 1.
  const std::string two = good + "  A.TXT\n" + good + "  B.TXT\n";
  // The digest must be exactly 64 hex digits: 63, 65 and a leading "g" are each refused, as is an
  // empty line. A repeated name is refused even when its digest is the same.
  struct Case {
    std::string text;
    ManifestProblem problem;
    std::size_t line;
  } cases[] = {
      {two + "\n", ManifestProblem::NoDigest, 3},
      {two + good.substr(1) + "  C.TXT\n", ManifestProblem::NoDigest, 3},
      {two + good + "0  C.TXT\n", ManifestProblem::NoDigest, 3},
      {two + "g" + good.substr(1) + "  C.TXT\n", ManifestProblem::NoDigest, 3},
      {good + "\n", ManifestProblem::NoDigest, 1},
      {"SHA256 (A.TXT) = " + good + "\n", ManifestProblem::NoDigest, 1},
      {good + "  \n" + two, ManifestProblem::NoName, 1},
      {good + " *\n", ManifestProblem::NoName, 1},
      {two + "\\" + good + "  A\\tB\n", ManifestProblem::BadEscape, 3},
      {"\\" + good + "  AB\\\n", ManifestProblem::BadEscape, 1},
      {two + good + "  A.TXT\n", ManifestProblem::DuplicateName, 3},
  };
  for (const auto& c : cases) {
    Manifest manifest;
    ManifestError error;
    ASSERT_FALSE(manifest.Parse(c.text, error)) << c.text;
    EXPECT_EQ(error.problem, c.problem) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
  }
}

TEST_F(ManifestTest, MissingOrOversizedManifestRefused) {
  Manifest manifest;
  ManifestError error;
  ASSERT_FALSE(manifest.Load(dir_ / "NONE.sha256", error));
  EXPECT_EQ(error.problem, ManifestProblem::CannotOpen);
  EXPECT_EQ(error.error, ENOENT);

  // A device in its place is refused at its opening, never read.
  ASSERT_FALSE(manifest.Load("/dev/zero", error));
  EXPECT_EQ(error.problem, ManifestProblem::CannotOpen);
  EXPECT_TRUE(IsNotRegularFileError(error.error));

  // Replaced only now, so the loads above use the real call. TearDown puts it back.
  platform.read = [](FileHandle, void*, std::size_t) -> ReadResult {
    errno = EIO;
    return -1;
  };
  // The file has to exist, so that the opening succeeds and the failure comes from the read.
  e2e::WriteFile(dir_ / "VOLARC.sha256", "");
  ASSERT_FALSE(manifest.Load(dir_ / "VOLARC.sha256", error));
  EXPECT_EQ(error.problem, ManifestProblem::CannotRead);
  EXPECT_EQ(error.error, EIO);
}

TEST_F(ManifestTest, SavedOverTheOldManifestNeverThroughALink) {
  e2e::TempDir outside;
  e2e::WriteFile(outside / "precious", "kept\n");
  // The manifest's name now leads to a file outside the directory. Writing through it would change
  // that file, while a rename replaces the link itself.
  ASSERT_EQ(symlink((outside / "precious").c_str(), (dir_ / "VOLARC.sha256").c_str()), 0);
  // A file already under the first temporary name is the user's: left alone.
  e2e::WriteFile(dir_ / ".VOLARC.sha256.kelvor-000000", "mine\n");

  ManifestWriter writer;
  Sha256 sha;
  writer.Add("A.TXT", sha.Finish());
  ASSERT_TRUE(writer.Save(dir_ / "VOLARC.sha256")) << std::strerror(errno);

  EXPECT_EQ(e2e::ReadFile(outside / "precious"), "kept\n");
  struct stat st;
  // lstat looks at the name itself; stat would follow a link left in place and report a regular
  // file all the same.
  ASSERT_EQ(lstat((dir_ / "VOLARC.sha256").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(e2e::ReadFile(dir_ / "VOLARC.sha256"), writer.text());
  EXPECT_EQ(e2e::ReadFile(dir_ / ".VOLARC.sha256.kelvor-000000"), "mine\n");
  EXPECT_EQ(e2e::ListDir(dir_.path()),
            (std::vector<std::string>{".VOLARC.sha256.kelvor-000000", "VOLARC.sha256"}));
}

// Whichever step fails, the old manifest stays and no temporary is left.
TEST_F(ManifestTest, FailedSaveLeavesTheOldManifest) {
  struct Case {
    const char* step;
    // A plain function pointer, so the lambdas capture nothing. Each replaced call sets errno and
    // then gives its failure value. The one for close first closes the descriptor for real, so
    // none leaks, and sets errno afterwards so that close cannot overwrite it.
    void (*fail)();
    int error;
  } cases[] = {
      {"create",
       [] {
         platform.create_excl_at = [](FileHandle, const char*, unsigned) -> FileHandle {
           return errno = EACCES, -1;
         };
       },
       EACCES},
      {"write",
       [] {
         platform.write = [](FileHandle, const void*, std::size_t) {
           return errno = ENOSPC, false;
         };
       },
       ENOSPC},
      {"close",
       [] { platform.close = [](FileHandle fd) { return close(fd), errno = EIO, false; }; }, EIO},
      {"rename",
       [] {
         platform.rename_at = [](FileHandle, const char*, FileHandle, const char*) {
           return errno = EXDEV, false;
         };
       },
       EXDEV},
  };
  for (const auto& c : cases) {
    ResetPlatform();
    // A new directory for each step, so that a leftover of one cannot pass for one of the next.
    e2e::TempDir dir;
    e2e::WriteFile(dir / "VOLARC.sha256", "old\n");
    ManifestWriter writer;
    Sha256 sha;
    writer.Add("A.TXT", sha.Finish());
    c.fail();
    // Cleared so that the value compared below comes from Save and not from earlier calls.
    errno = 0;
    EXPECT_FALSE(writer.Save(dir / "VOLARC.sha256")) << c.step;
    // The cause has to outlast Save's own cleaning up: after a failed write the temporary is
    // removed, yet errno must still be ENOSPC.
    EXPECT_EQ(errno, c.error) << c.step;
    ResetPlatform();
    EXPECT_EQ(e2e::ReadFile(dir / "VOLARC.sha256"), "old\n") << c.step;
    EXPECT_EQ(e2e::ListDir(dir.path()), std::vector<std::string>{"VOLARC.sha256"}) << c.step;
  }
}

}  // namespace
