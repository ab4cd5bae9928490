// A set's manifest, BASE.sha256: one line per file in the form sha256sum
// writes and checks ("<64 hex digits>  <name>"), each name as the file is
// restored, so that "sha256sum -c BASE.sha256" in the restored directory
// checks the same files kelvor checks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "set/digest.h"

// Where a set's manifest sits: "VOLARC" gives "VOLARC.sha256".
std::string ManifestPathFor(std::string_view base_path);

// A manifest larger than this is refused rather than read into memory (a
// million files at 100 bytes a line).
constexpr std::size_t MANIFEST_SIZE_MAX = 64u << 20;

// One line, as sha256sum writes it: a name holding a backslash, a newline
// or a carriage return has them written "\\", "\n", "\r", and the line then
// begins with a backslash.
std::string ManifestLine(std::string_view name, const Sha256Digest& digest);

class ManifestWriter {
 public:
  // One file, as it will be restored ("DATA/MAP.DAT"); its digest taken as
  // its bytes streamed past.
  void Add(std::string_view restored_name, const Sha256Digest& digest);
  const std::string& text() const { return text_; }

  // Writes the manifest under a temporary name beside path and renames it
  // into place once complete, so that no short manifest is ever left under
  // its name. False with errno set; the temporary is then removed.
  bool Save(const std::string& path) const;

 private:
  std::string text_;
};

enum class ManifestProblem {
  CannotOpen,     // error: errno
  CannotRead,     // error: errno
  TooLarge,       // beyond MANIFEST_SIZE_MAX
  NoDigest,       // line: no 64 hexadecimal digits followed by a blank
  NoName,         // line: a digest with no name after it
  BadEscape,      // line: a backslash line with an escape other than \\, \n, \r
  DuplicateName,  // line, name: the name is on an earlier line too
};

struct ManifestError {
  ManifestProblem problem = ManifestProblem::CannotOpen;
  std::size_t line = 0;  // from 1
  int error = 0;
  std::string name;
};

enum class DigestCheck {
  Match,
  Mismatch,   // listed with another digest
  NotListed,  // the manifest does not name the file
};

// A file that belongs to the whole set (the manifest, BASE.mtree), written
// under a temporary name beside path and renamed into place once complete.
// False with errno set; the temporary is then removed.
bool SaveSetFile(const std::string& path, std::string_view text);
// Reads such a file whole (at most MANIFEST_SIZE_MAX bytes); only the
// CannotOpen, CannotRead and TooLarge problems are given.
// Why a set's own file (manifest, mtree file) could not be opened, as a
// detail line says it: a FIFO or a device there is no regular file.
bool IsNotRegularFileError(int error);
bool LoadSetFile(const std::string& path, std::string& text, ManifestError& error);

class Manifest {
 public:
  // Reads the manifest at a path (found ignoring case like every name
  // kelvor is given). Lines are read as "sha256sum -c" reads them: leading
  // blanks, a trailing carriage return and "#" comment lines are passed
  // over, and a "*" before the name (binary mode) is allowed.
  bool Load(const std::string& path, ManifestError& error);
  bool Parse(std::string_view text, ManifestError& error);

  // Checks a restored file's digest; a listed file counts as seen.
  DigestCheck Check(std::string_view restored_name, const Sha256Digest& digest);
  // The digest listed for a restored name, or null; the file is not marked seen.
  const Sha256Digest* Find(std::string_view restored_name) const;
  // The files listed but never checked, in the manifest's order.
  std::vector<std::string> Unseen() const;
  std::size_t size() const { return files_.size(); }

 private:
  struct File {
    std::string name;
    Sha256Digest digest;
    bool seen = false;
  };
  std::vector<File> files_;
  std::unordered_map<std::string, std::size_t> by_name_;
};
