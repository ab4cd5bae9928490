// A set's archive read through the platform table: a read that fails,
// at the start or inside a member, is said naming the archive, and the
// private copies made so far are gone when the object goes.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e.h"
#include "in_process.h"
#include "messages.h"
#include "restore/archive_set.h"

namespace {

class ArchiveSetTest : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    english = 1;
    std::filesystem::create_directory("tmp");
    saved_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    had_tmpdir_ = std::getenv("TMPDIR") != nullptr;
    setenv("TMPDIR", (std::filesystem::current_path() / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    InProcessTest::TearDown();
  }
  std::string saved_tmpdir_;
  bool had_tmpdir_ = false;
};

// A ZIP of one member, stored as it is so that reading it takes many reads.
void WriteStoredZip(const std::string& path, const std::string& member, const std::string& data) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=store");
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, member.c_str());
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK);
  ASSERT_EQ(archive_write_data(a, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
}

int reads_before_failure = 0;
ReadResult (*real_read)(FileHandle, void*, std::size_t) = nullptr;

ReadResult FailingRead(FileHandle fd, void* buffer, std::size_t n) {
  if (reads_before_failure-- <= 0) {
    errno = EIO;
    return -1;
  }
  return real_read(fd, buffer, n);
}

// Every read in turn is made to fail, until the archive reads whole: each
// failure is one line naming the archive (and the member, inside one) and
// the cause, and leaves no copy.
TEST_F(ArchiveSetTest, AFailedReadNamesTheArchiveAndLeavesNoCopy) {
  WriteStoredZip("A.zip", "DISKS.0", e2e::MakeData(e2e::DataKind::Random, 600000, 4));
  constexpr int READS_AT_MOST = 64;
  int failures = 0;
  bool whole = false;
  for (int reads = 1; reads < READS_AT_MOST && !whole; ++reads) {
    SCOPED_TRACE(reads);
    printed_errors.clear();
    {
      ArchiveSet archive;
      std::vector<std::string> arguments = {"A.zip"};
      reads_before_failure = reads;
      real_read = platform.read;
      platform.read = FailingRead;
      whole = archive.Open(arguments);
      platform.read = real_read;
      if (!whole) {
        ++failures;
        EXPECT_EQ(arguments, std::vector<std::string>{"A.zip"});
        EXPECT_TRUE(printed_errors ==
                        "kelvor: A.zip: cannot be read as an archive (Input/output "
                        "error)\n" ||
                    printed_errors ==
                        "kelvor: A.zip: DISKS.0 : cannot be read as an archive "
                        "(Input/output error)\n")
            << printed_errors;
      } else {
        EXPECT_EQ(printed_errors, "");
        EXPECT_NE(arguments.front(), "A.zip") << "the set's first volume in the copy";
        EXPECT_EQ(e2e::ReadFile(arguments.front()).size(), 600000u);
      }
    }
    EXPECT_TRUE(e2e::ListDir("tmp").empty());
  }
  EXPECT_TRUE(whole) << "the archive never read whole";
  // A stored member of 600,000 bytes takes several reads of its own.
  EXPECT_GT(failures, 3);
}

}  // namespace
