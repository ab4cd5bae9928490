// Volume files: the number after the dot, creating the next volume with the
// further-volume message, and every way creating, writing, closing or
// opening one can fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "e2e.h"
#include "in_process.h"
#include "messages.h"
#include "options.h"
#include "platform/platform.h"
#include "restore/unpack.h"
#include "set/volume.h"

namespace {

// Calls the volume functions inside the test process and checks what they leave behind: the
// globals volume_name, volume_number, volume_used and volume_handle, the text collected in
// printed, and the files in the test's directory. Failures come from real conditions, such as a
// missing directory or /dev/full, or from replacing a function pointer in platform. A call that is
// expected to end the run goes through EndedWith, so that the checks after it still execute.
std::string& printed = printed_output;

// Tests that set no name of their own work on VOLARC.0, VOLARC.1 and so on. The base class is set
// up first, so the name given here is the one in force when a test body starts.
class VolumeTest : public InProcessTest {
 protected:
  // Volumes named as a packing run with the default base name names them.
  void SetUp() override {
    InProcessTest::SetUp();
    volume_name = DEFAULT_BASE_NAME;
  }

  // The status a call ended the run with, or -1 when it returned.
  template <typename F>
  int EndedWith(F call) {
    // EXIT_DONE becomes -1, so a call that ended the run with that status looks the same as one
    // that returned. The tests here only compare with EXIT_FAILED, which is passed through.
    int status = RunToEnd(call);
    return status == EXIT_DONE ? -1 : status;
  }
};

TEST(VolumeNames, NumberAfterTheDot) {
  // A dot in a directory part must survive: dir.v2/list becomes dir.v2/list.0, not dir.0, and
  // backslashes separate directories just as slashes do.
  struct Case {
    const char* base;
    std::vector<int> numbers;  // named in turn on the same volume_name
    const char* name;
  } cases[] = {
      {"VOLARC", {0}, "VOLARC.0"},
      {"VOLARC", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "VOLARC.9"},
      {"VOLARC", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "VOLARC.10"},
      {"VOLARC", {9, 10, 11, 100, 2}, "VOLARC.2"},
      {"VOLARC", {32767}, "VOLARC.32767"},
      {"disks.pak", {0}, "disks.0"},  // the digits replace what follows the first dot
      {"a.b.c", {3}, "a.3"},
      {"dir.v2/list", {0}, "dir.v2/list.0"},
      {"dir.v2/list", {0, 12}, "dir.v2/list.12"},
      {"..\\out\\disks", {1}, "..\\out\\disks.1"},
      {"../out.d/x.y", {10}, "../out.d/x.10"},
  };
  for (const auto& c : cases) {
    volume_name = c.base;
    // Each call starts from the name the last one left, so old digits must go completely. After
    // 100, number 2 has to give VOLARC.2 and not VOLARC.200.
    for (int n : c.numbers) NameVolume(n);
    EXPECT_EQ(volume_name, c.name) << c.base;
  }
  // No fixture surrounds this test, so it resets the options itself.
  ResetOptions();
}

TEST_F(VolumeTest, NextVolumesAndTheirMessage) {
  volume_name = "disks";
  OpenNextVolume();
  EXPECT_EQ(volume_number, 0);
  EXPECT_EQ(printed, "");  // the first volume is started silently
  WriteVolume("abc", 3);
  // A value that cannot be there by chance, so that the zero checked below proves that opening a
  // volume resets the count.
  volume_used = 99;
  OpenNextVolume();
  EXPECT_EQ(volume_number, 1);
  EXPECT_EQ(volume_used, 0);
  EXPECT_EQ(printed, "\n\n\nFichier suivant...\n\n\n");
  english = 1;
  OpenNextVolume();
  // printed was not cleared in between, so the French message is still in front of the English
  // one.
  EXPECT_EQ(printed, "\n\n\nFichier suivant...\n\n\n\n\n\nNext file...\n\n\n");
  CloseVolume();
  EXPECT_EQ(volume_handle, -1);
  EXPECT_EQ(e2e::ListDir(dir_.path()), (std::vector<std::string>{"disks.0", "disks.1", "disks.2"}));
  EXPECT_EQ(e2e::ReadFile(dir_ / "disks.0"), "abc");
  struct stat st;
  ASSERT_EQ(stat((dir_ / "disks.1").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(VolumeTest, ExistingVolumeIsTruncated) {
  // Longer than what is written next: without truncation the file would read "xld contents".
  e2e::WriteFile(dir_ / "VOLARC.0", "old contents");
  OpenNextVolume();
  WriteVolume("x", 1);
  CloseVolume();
  EXPECT_EQ(e2e::ReadFile(dir_ / "VOLARC.0"), "x");
}

TEST_F(VolumeTest, VolumeThatCannotBeCreated) {
  ASSERT_EQ(mkdir("locked", 0555), 0);
  struct Case {
    const char* base;
    bool english;
    // The French texts are split after \x82 because the c that follows is a hex digit and would be
    // taken into the escape.
    std::string message;
  } cases[] = {
      {"nodir/disks", false,
       "\nErreur : \x82"
       "criture impossible : nodir/disks.0 (No such file or directory)\n"},
      {"nodir/disks", true, "\nError: cannot write nodir/disks.0 (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    // Starts the numbering again, so that each case fails on number 0, as its message expects.
    ResetVolumes();
    volume_name = c.base;
    english = c.english;
    printed.clear();
    EXPECT_EQ(EndedWith([] { OpenNextVolume(); }), EXIT_FAILED);
    EXPECT_EQ(printed, c.message);
    EXPECT_EQ(volume_handle, -1);
  }
  if (geteuid() != 0) {  // root writes anywhere
    ResetVolumes();
    volume_name = "locked/disks";
    english = 1;
    printed.clear();
    EXPECT_EQ(EndedWith([] { OpenNextVolume(); }), EXIT_FAILED);
    EXPECT_EQ(printed, "\nError: cannot write locked/disks.0 (Permission denied)\n");
  }
}

// A full disk on the second volume: named in the message, the half-written
// volume removed, the volume before it kept.
TEST_F(VolumeTest, FullDisk) {
  OpenNextVolume();
  WriteVolume("first", 5);
  OpenNextVolume();
  // Drops the further-volume message that opening the second volume printed.
  printed.clear();
  platform.write = [](FileHandle, const void*, std::size_t) {
    // The reason in brackets in the message comes from errno, so the replacement has to set it as
    // well as return false.
    errno = ENOSPC;
    return false;
  };
  EXPECT_EQ(EndedWith([] { WriteVolume("second", 6); }), EXIT_FAILED);
  EXPECT_EQ(printed,
            "\nErreur : \x82"
            "criture impossible : VOLARC.1 (No space left on device)\n");
  EXPECT_EQ(volume_handle, -1);
  EXPECT_EQ(e2e::ListDir(dir_.path()), std::vector<std::string>{"VOLARC.0"});
  EXPECT_EQ(e2e::ReadFile(dir_ / "VOLARC.0"), "first");
}

// A real short device: /dev/full refuses every write.
TEST_F(VolumeTest, WriteToAFullDevice) {
  if (!e2e::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Static, because the replacement must be a lambda without captures to convert to a plain
  // function pointer, and it still needs the real function.
  static FileHandle (*real_open_at)(FileHandle, const char*, OpenHow);
  real_open_at = platform.open_at;
  platform.open_at = [](FileHandle dirfd, const char* name, OpenHow how) -> FileHandle {
    // Opening the device succeeds and only the write fails. The message still names VOLARC.0, the
    // volume's name rather than the device's.
    if (how == OpenHow::CreateOrTruncate) return ::open("/dev/full", O_WRONLY);
    return real_open_at(dirfd, name, how);
  };
  OpenNextVolume();
  EXPECT_EQ(EndedWith([] { WriteVolume("x", 1); }), EXIT_FAILED);
  EXPECT_EQ(printed,
            "\nErreur : \x82"
            "criture impossible : VOLARC.0 (No space left on device)\n");
}

TEST_F(VolumeTest, CloseErrorIsReported) {
  english = 1;
  OpenNextVolume();
  platform.close = [](FileHandle fd) {
    ::close(fd);
    // Set after the real close, which could change errno itself. The descriptor is really
    // released; only the result is made to look like a failure.
    errno = EIO;
    return false;
  };
  EXPECT_EQ(EndedWith([] { CloseVolume(); }), EXIT_FAILED);
  EXPECT_EQ(printed, "\nError: cannot write VOLARC.0 (Input/output error)\n");
  EXPECT_EQ(volume_handle, -1);
}

TEST_F(VolumeTest, OpenForReadingIgnoresCase) {
  e2e::WriteFile(dir_ / "volarc.0", "entries");
  VolumeOpening opening = OpenVolumeForReading("VOLARC.0");
  ASSERT_GE(opening.fd, 0);
  EXPECT_EQ(VolumeLength(opening.fd), 7);
  // CloseVolume works on volume_handle, so storing the descriptor there lets it close this one.
  volume_handle = opening.fd;
  char buffer[16];
  // All 7 bytes arrive, which also shows that asking for the length left the read position at the
  // start.
  EXPECT_EQ(platform.read(volume_handle, buffer, sizeof buffer), 7);
  CloseVolume();  // a volume read from closes quietly
  EXPECT_EQ(printed, "");
}

TEST_F(VolumeTest, VolumeToUnpackNotFound) {
  struct Case {
    const char* name;
    int english;
    const char* message;
  } cases[] = {
      {"VOLARC", 0,
       "\nFichier \x85 d\x82"
       "compacter introuvable..."},
      {"VOLARC", 1, "\nFile to unpack not found..."},
      {"/m720", 0,
       "\nFichier \x85 d\x82"
       "compacter introuvable..."},
  };
  for (const auto& c : cases) {
    // Set before the call, since the run is built from the global options inside the lambda.
    options.volume = c.name;
    english = c.english;
    printed.clear();
    EXPECT_EQ(EndedWith([] { UnpackVolume(RestoreRunFrom(options, platform)); }), EXIT_FAILED);
    EXPECT_EQ(printed, c.message);
  }
}

}  // namespace
