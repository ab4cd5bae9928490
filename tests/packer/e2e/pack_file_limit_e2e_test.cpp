// A packing run under a file size limit (ulimit -f): a write past it fails
// as any write does instead of ending the program by a signal. The run
// names the file and the cause, ends with status 2 and leaves no work
// file, lock, temporary nor cut volume, with and without -j, whichever
// file reaches the limit first (the work file tosk or the copy writes, or
// a volume).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "test_volumes.h"

namespace {

using e2e::DataKind;
using e2e::MakeData;

TEST(PackFileLimit, AWritePastTheLimitIsNamedAndCleanedUp) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> options;
    std::string named;  // the file the message names, with the cause
  } cases[] = {
      {"tosk's work file", "small\nbig\n", {}, "tosk: _: File too large"},
      {"the copy's work file", "small!\nbig!\n", {}, "kelvor: _: cannot write (File too large)"},
      {"a volume", "f1!\nf2!\nf3!\n", {}, "cannot write VOLARC.0 (File too large)"},
      {"a volume, -j 2", "small\nbig\n", {"-j", "2"}, "cannot write VOLARC.0 (File too large)"},
      {"a volume of stored files, -j 2",
       "f1!\nf2!\nf3!\n",
       {"-j", "2"},
       "cannot write VOLARC.0 (File too large)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    e2e::WriteFile(dir / "small", MakeData(DataKind::Random, 3000, 1));
    e2e::WriteFile(dir / "big", MakeData(DataKind::Random, 100000, 2));
    for (int i = 1; i <= 3; ++i) {
      e2e::WriteFile(dir / ("f" + std::to_string(i)),
                     MakeData(DataKind::Random, 30000, static_cast<std::uint32_t>(10 + i)));
    }
    e2e::WriteFile(dir / "LIST.TXT", c.script);
    // bash out of POSIX mode counts 1024-byte blocks: 40960 bytes, below
    // the big file and two of the 30000-byte ones, above each alone.
    std::vector<std::string> argv = {
        "/bin/bash",  "-c",       "set +o posix && ulimit -f 40 && exec \"$0\" \"$@\"",
        e2e::kKelvor, "c",        "LIST",
        "/m100000",   "--lang=en"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    e2e::RunResult r = e2e::Run(argv, e2e::InDir(dir.path()));
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.named), std::string::npos) << r.out << r.err;
    for (const std::string& name : e2e::ListDir(dir.path())) {
      const bool own = name == "_" || name.rfind("_.", 0) == 0;
      EXPECT_FALSE(own) << name << " left behind";
      // A volume that stays holds whole entries only.
      if (name.rfind("VOLARC.", 0) == 0) testvol::ParseWholeVolume(e2e::ReadFile(dir / name));
    }
  }
}

}  // namespace
