// The lines tosk prints about each file while kelvor runs it: the Source
// line shows the script's item as written, the Destination line the entry's
// name, whatever file kelvor actually hands over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e.h"

namespace {

e2e::RunResult RunIn(const std::vector<std::string>& argv, const std::string& where) {
  return e2e::Run(argv, e2e::InDir(where));
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ToskLines, ShowTheItemAndTheEntryName) {
  e2e::TempDir dir;
  ASSERT_EQ(mkdir((dir / "C:").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "C:/APP").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "C:/APP/DATA").c_str(), 0755), 0);
  e2e::WriteFile(dir / "C:/APP/DATA/FILE.DAT", e2e::MakeData(e2e::DataKind::Text, 3000));
  e2e::WriteFile(dir / "list.TXT", "C:\\APP\\DATA\\FILE.DAT\n");
  for (const char* jobs : {"", "-j2"}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> argv = {e2e::kKelvor, "c", "list"};
    if (*jobs) argv.push_back(jobs);
    e2e::RunResult r = RunIn(argv, dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Holds(r.out, "\nSource      : C:\\APP\\DATA\\FILE.DAT\nDestination : _\n"))
        << r.out;
  }

  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  e2e::RunResult r = RunIn({e2e::kKelvor, "d", "../VOLARC.0"}, dir / "out");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Holds(r.out, "Source      : _\nDestination : DATA\\FILE.DAT\n")) << r.out;
  EXPECT_FALSE(Holds(r.out, "/dev/fd")) << r.out;
  EXPECT_FALSE(Holds(r.out, "kelvor-")) << r.out;  // nor a temporary's name
  EXPECT_EQ(e2e::ReadFile(dir / "out/DATA/FILE.DAT"), e2e::ReadFile(dir / "C:/APP/DATA/FILE.DAT"));
}

// tosk alone: the shown names, given both after the destination, stand in
// its lines and its failure message; the files are those its arguments name.
TEST(ToskLines, ShownNamesOnTheCommandLine) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "in", "some text to compress, some text to compress");
  e2e::RunResult r =
      RunIn({e2e::kTosk, "e", "in", "out", "--show-source=C:\\IN", "--show-destination=OUT\\X"},
            dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("Source      : C:\\IN\nDestination : OUT\\X\n", 0), 0u) << r.out;
  e2e::RunResult back = RunIn({e2e::kTosk, "d", "out", "back"}, dir.path());
  EXPECT_EQ(back.status, 0);
  EXPECT_EQ(e2e::ReadFile(dir / "back"), e2e::ReadFile(dir / "in"));

  r = RunIn(
      {e2e::kTosk, "e", "missing", "out2", "--show-source=C:\\MISSING", "--show-destination=B"},
      dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "??? C:\\MISSING\n");
  EXPECT_FALSE(e2e::Exists(dir / "out2"));
  // One alone is the text written before the stream, as always.
  r = RunIn({e2e::kTosk, "e", "in", "out3", "--show-source=X"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Source      : in\nDestination : out3\n", 0), 0u) << r.out;
  EXPECT_EQ(e2e::ReadFile(dir / "out3").rfind("--show-source=X", 0), 0u);
}

}  // namespace
