// A set held in an archive (ZIP, 7z, tar, ...), read through libarchive:
// x, t and l given one archive read the set inside it. The members that
// can belong to a set (volumes, their images, the manifest and the mtree
// listing) are copied, within limits, into a private directory of the run
// under names made here, never under the archive's own paths; a member
// named outside the archive ("../", an absolute path) is ignored with a
// warning. The directory goes when the object does.
#pragma once

#include <string>
#include <vector>

// At most this many bytes, and members, are taken from one archive.
inline constexpr long long ARCHIVE_BYTES_MAX = 4LL * 1024 * 1024 * 1024;
inline constexpr int ARCHIVE_MEMBERS_MAX = 10000;

// Whether a file's name says it is an archive (.zip, .7z, .tar, ...).
bool HasArchiveSuffix(const std::string& path);

class ArchiveSet {
 public:
  ArchiveSet() = default;
  ArchiveSet(const ArchiveSet&) = delete;
  ArchiveSet& operator=(const ArchiveSet&) = delete;
  ~ArchiveSet();

  // When the arguments are one file that is an archive, its set's members
  // are unpacked and the argument becomes the set's first volume there.
  // Other arguments are left as they are. False when the archive cannot be
  // read or holds no set, or several (reported, naming the archive).
  bool Open(std::vector<std::string>& arguments);

  // Unpacks the members of the archive at path that can belong to a set.
  // False when path is no archive (*not_archive set: nothing made, nothing
  // said) or cannot be read (reported).
  bool Unpack(const std::string& path, bool* not_archive);
  // The private directories made, one for each directory of the archive
  // that holds such members.
  std::vector<std::string> Directories() const;

 private:
  void Remove();
  std::string archive_;                  // as the user named it
  std::string directory_;                // the private directory, "" when none
  std::vector<std::string> made_;        // files and directories made, below directory_
  std::vector<int> slots_;               // the stop-removal slot of each file made
  std::vector<std::string> group_dirs_;  // each member directory's path in the archive
};

// Prints a problem as a detail line on standard error: "kelvor: NAME:
// reason", a member of a set read out of an archive named inside the archive.
void ReportProblem(const std::string& name, const std::string& reason);
// While set, the problems this thread reports go to the sink instead (the
// library, which prints nothing); null gives them back to standard error.
class ProblemSink {
 public:
  virtual ~ProblemSink() = default;
  virtual void Problem(const std::string& name, const std::string& reason) = 0;
};
void SetThreadProblemSink(ProblemSink* sink);

// A path or a message as shown: every path inside an open ArchiveSet's
// directory is shown as ARCHIVE/MEMBER ("item.zip/disks/DISKS.1").
std::string ShownArchivePath(const std::string& text);
