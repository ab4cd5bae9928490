// The command-failed message of a packing run covers several causes; the
// detail line under it tells them apart: a stored file that cannot be read
// or was swapped for a device after the check, a full disk, tosk missing, tosk failing (its status
// or signal), and a work file that cannot be removed. Run in-process with the real command runner
// and a tosk of the test's own making on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "e2e.h"
#include "format/names.h"
#include "in_process.h"
#include "messages.h"
#include "options.h"
#include "pack/pack.h"
#include "platform/platform.h"

namespace {

FileHandle (*posix_open_at)(FileHandle, const char*, OpenHow);
// The opens of A to read it: the check's first, then the packing's.
int source_opens = 0;

class PackCommandFailure : public InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    options.script = "LIST.TXT";
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    InProcessTest::TearDown();
  }

 public:
  // A tosk on PATH that runs this shell text.
  void FakeTosk(const std::string& body) {
    e2e::WriteFile(tools_ / "tosk", "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(chmod((tools_ / "tosk").c_str(), 0755), 0);
    setenv("PATH", tools_.path().c_str(), 1);
  }

  e2e::TempDir tools_;
  std::string saved_path_;
};

TEST_F(PackCommandFailure, DetailLineNamesTheCause) {
  struct Case {
    const char* what;
    std::string script;
    std::function<void(PackCommandFailure&)> setup;
    std::string detail;
    bool work_file_left;  // only when it cannot be removed
  } cases[] = {
      {"a stored file that cannot be read after the check", "A!",
       [](PackCommandFailure&) {
         posix_open_at = platform.open_at;
         platform.open_at = [](FileHandle dirfd, const char* name, OpenHow how) -> FileHandle {
           if (how == OpenHow::Source && std::strcmp(name, "A") == 0 && ++source_opens > 1) {
             errno = EACCES;
             return -1;
           }
           return posix_open_at(dirfd, name, how);
         };
       },
       "kelvor: A: lecture impossible (Permission denied)\n", false},
      {"a stored file swapped for a device after the check", "A!",
       [](PackCommandFailure&) {
         posix_open_at = platform.open_at;
         platform.open_at = [](FileHandle dirfd, const char* name, OpenHow how) -> FileHandle {
           bool swapped =
               how == OpenHow::Source && std::strcmp(name, "A") == 0 && ++source_opens > 1;
           return posix_open_at(dirfd, swapped ? "/dev/zero" : name, how);
         };
       },
       "kelvor: A: pas un fichier ordinaire (tube, p\x82riph\x82rique...)\n", false},
      {"a full disk under the work file", "A!",
       [](PackCommandFailure&) {
         platform.write = [](FileHandle, const void*, std::size_t) {
           errno = ENOSPC;
           return false;
         };
       },
       "kelvor: _: \x82"
       "criture impossible (No space left on device)\n",
       false},
      {"tosk nowhere", "A",
       [](PackCommandFailure& t) { setenv("PATH", t.tools_.path().c_str(), 1); },
       "kelvor: tosk: introuvable \x85 c\x93t\x82 de kelvor et dans PATH\n", false},
      {"tosk failing after writing part of the work file", "A",
       [](PackCommandFailure& t) { t.FakeTosk("printf partial > \"$3\"; exit 3"); },
       "kelvor: A: tosk a fini avec le statut 3\n", false},
      {"tosk killed", "A", [](PackCommandFailure& t) { t.FakeTosk("kill -9 $$"); },
       "kelvor: A: tosk arr\x88t\x82 par le signal 9\n", false},
      {"a work file that cannot be removed", "A",
       [](PackCommandFailure&) {
         ASSERT_EQ(mkdir(WORK_FILE, 0755), 0);
         e2e::WriteFile(std::string(WORK_FILE) + "/inside", "x");
       },
       "kelvor: _: suppression impossible (Is a directory)\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPlatform();
    platform.print = [](const char* text, std::size_t n) { printed_output.append(text, n); };
    platform.print_error = [](const char* text, std::size_t n) { printed_errors.append(text, n); };
    platform.exit_process = [](int status) { throw RunEnded{status}; };
    ResetVolumes();
    printed_output.clear();
    printed_errors.clear();
    std::filesystem::remove_all(WORK_FILE);
    // The case before left its volume, which this run would move aside.
    for (const std::string& name : e2e::ListDir(".")) {
      if (name.rfind("VOLARC.", 0) == 0) std::filesystem::remove(name);
    }
    e2e::WriteFile("A", "data of A");
    e2e::WriteFile("LIST.TXT", c.script);
    source_opens = 0;
    c.setup(*this);

    EXPECT_EQ(RunToEnd(PackOptions), EXIT_FAILED);
    EXPECT_TRUE(e2e::EndsWith(printed_output, "\nErreur dans TOSK.EXE")) << printed_output;
    EXPECT_EQ(printed_errors, c.detail);
    EXPECT_EQ(e2e::Exists(WORK_FILE), c.work_file_left);
    setenv("PATH", saved_path_.c_str(), 1);
  }
}

}  // namespace
