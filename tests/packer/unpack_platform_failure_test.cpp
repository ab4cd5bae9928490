// The unpacking run in this process with one operating-system call failing
// through the platform table: a run that cannot make the record of a split
// file's first part ends with a message naming the record and the cause,
// and takes the part away rather than leave it looking like a whole file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e.h"
#include "expected_text.h"
#include "in_process.h"
#include "names.h"
#include "platform/platform.h"
#include "test_volumes.h"
#include "unpack.h"

namespace {

using testvol::MakeEntry;

class UnpackPlatformFailure : public InProcessTest {};

TEST_F(UnpackPlatformFailure, RecordThatCannotBeMadeEndsTheRunAndTakesThePartAway) {
  struct Failure {
    const char* what;
    void (*inject)();
    int error;
  };
  const Failure failures[] = {
      {"sync", [] { platform.sync = [](int) { return errno = EIO, false; }; }, EIO},
      {"rename",
       [] {
         platform.rename_file = [](const char*, const char*) { return errno = ENOSPC, false; };
       },
       ENOSPC},
  };
  const Platform fixture = platform;
  int case_number = 0;
  for (const Failure& failure : failures) {
    for (bool stored : {true, false}) {
      SCOPED_TRACE(std::string(failure.what) + (stored ? ", stored" : ", compressed"));
      // Each case in a directory of its own, with only its one entry failing.
      const std::string dir = "case" + std::to_string(case_number++);
      std::filesystem::create_directory(dir);
      std::filesystem::current_path(dir);
      platform = fixture;
      printed_output.clear();
      failure.inject();
      e2e::WriteFile("VOL.0",
                     MakeEntry("ok!", "fine") +
                         MakeEntry(stored ? "split!" : "split", "first part", testvol::CONTINUES));
      options.volume = "VOL.0";
      EXPECT_EQ(RunToEnd(UnpackVolume), EXIT_FAILED);
      EXPECT_TRUE(e2e::EndsWith(printed_output, Expected(Message::CannotWrite, PART_RECORD,
                                                         std::strerror(failure.error))))
          << printed_output;
      // Neither the part (SPLIT or the work file), nor a record, nor its
      // half-made replacement stays.
      EXPECT_EQ(e2e::ListDir("."), (std::vector<std::string>{"OK", "VOL.0"}));
      std::filesystem::current_path("..");
    }
  }
}

}  // namespace
