// A set's BASE.mtree, written by "c --manifest" beside BASE.sha256: an
// mtree(5) listing that BSD tar and the mtree tools read, one line
// per file under the name it is restored as, with its size, modification
// time, permission bits and SHA-256, and one line per directory on the
// way. x reads it back to give restored files their times and execute
// bits and to check their sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "set/digest.h"
#include "set/manifest.h"

// Where it sits: "VOLARC" gives "VOLARC.mtree".
std::string MtreePathFor(std::string_view base_path);

// What the listing holds of one file.
struct FileFacts {
  std::uint64_t size = 0;
  long long seconds = 0;  // modification time, when has_time
  long nanoseconds = 0;
  bool has_time = false;
  // A time given that no file system here can hold (negative, beyond
  // TIME_SECONDS_MAX, not a number): not applied, shown as it was written.
  std::string time_text;
  unsigned mode = 0;  // permission bits, when has_mode
  bool has_mode = false;
  Sha256Digest digest{};
  bool has_digest = false;
};

// The latest time applied to a restored file: the last second ext4, the
// file system most sets are restored on, can hold (the year 2446). A later
// time would be cut to it, or refused.
constexpr long long TIME_SECONDS_MAX = 15032385535LL;

// A name in an mtree path: bytes outside printable ASCII, blanks, "\",
// "#" and the glob characters as "\ooo" (octal), as strsvis writes them.
std::string MtreeEscape(std::string_view name);

class MtreeWriter {
 public:
  // One file as restored ("DATA/MAP.DAT"); a name added again replaces the
  // earlier facts, in the earlier place (the last entry is the restored one).
  void Add(const std::string& restored_name, const FileFacts& facts);
  std::string Text() const;

 private:
  std::vector<std::pair<std::string, FileFacts>> files_;
  std::unordered_map<std::string, std::size_t> index_;
};

class MtreeListing {
 public:
  // Reads the file at path; false with error set (the line of one that
  // cannot be read, as ManifestProblem::NoName).
  bool Load(const std::string& path, ManifestError& error);
  bool Parse(std::string_view text, ManifestError& error);
  // The facts of a restored name, or null when it is not listed.
  const FileFacts* Find(const std::string& restored_name) const;
  std::size_t size() const { return files_.size(); }

 private:
  std::unordered_map<std::string, FileFacts> files_;
};
