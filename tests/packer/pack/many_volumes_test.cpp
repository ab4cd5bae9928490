// Volume numbers past 32,767: the packing run in this process, its counter
// started just below that number, with /m0 putting each file into a volume
// of its own. Names go on in decimal (never negative), and every volume is
// closed before the next is made: the process holds no more descriptors
// afterwards than before. The volume past the line unpacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e.h"
#include "in_process.h"
#include "options.h"
#include "pack/pack.h"
#include "restore/unpack.h"
#include "set/volume.h"

namespace {

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// "F" and the number (built by append: GCC 12 warns falsely on
// FileName(n)).
std::string FileName(int n) {
  return std::string("F").append(std::to_string(n));
}

class ManyVolumes : public InProcessTest {};

TEST_F(ManyVolumes, NumbersPast32767InOrderWithoutALeak) {
  // Volume 32767 and the three past it: a signed 16-bit counter would turn
  // negative at the first file's volume; a leak of one descriptor a volume
  // shows as three.
  constexpr int FILES = 3;
  constexpr int FIRST = 32766;  // the volume before the first file's
  std::string script;
  for (int n = 1; n <= FILES; ++n) {
    e2e::WriteFile(FileName(n), std::to_string(n));
    script += FileName(n) + "!\n";
  }
  e2e::WriteFile("LIST.TXT", script);
  options.script = "LIST.TXT";
  options.base_name = "SET";
  options.capacity = 0;
  const int descriptors = OpenDescriptors();
  ASSERT_EQ(RunToEnd([] {
              PackRun run = MakePackRun(options, platform);
              run.volumes.number = FIRST;
              PackItems(run);
            }),
            EXIT_DONE)
      << printed_output.substr(0, 300);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // /m0: an empty volume first, then file n alone in volume FIRST + n.
  EXPECT_EQ(e2e::ReadFile("SET.32767"), "");
  for (int n = 1; n <= FILES; ++n) {
    const std::string volume = std::string("SET.").append(std::to_string(FIRST + 1 + n));
    SCOPED_TRACE(volume);
    ASSERT_TRUE(e2e::Exists(volume));
    EXPECT_NE(e2e::ReadFile(volume).find(FileName(n)), std::string::npos);
  }
  EXPECT_FALSE(e2e::Exists(std::string("SET.").append(std::to_string(FIRST + FILES + 2))));
  EXPECT_FALSE(e2e::Exists("SET.-32768"));

  std::filesystem::create_directory("out");
  std::filesystem::current_path("out");
  options.volume = "../SET.32768";
  EXPECT_EQ(RunToEnd([] { UnpackVolume(RestoreRunFrom(options, platform)); }), EXIT_DONE)
      << printed_output;
  EXPECT_EQ(e2e::ReadFile("F1"), "1");
  std::filesystem::current_path("..");
}

}  // namespace
