// User-given DOS names on a case-sensitive file system: backslashes and
// slashes both separate components, and a component that does not exist
// under its exact name is matched against its directory ignoring case.
//
// Each lookup asks the file system as it stands, with no index kept between
// calls: an index could miss a case variant another process has made since,
// and kelvor would then write a second file beside it. What keeps a crowded
// directory cheap is the way a missing name is matched. Its case variants
// (each ASCII letter upper or lower) are few for a short name such as a
// volume's BASE.N, and each is one hashed lookup by name; scanning costs a
// read of the whole directory. So the variants are looked up one by one
// where that costs less than the scan, judged by the directory's size, and
// packing /m0 into a directory that fills with thousands of volumes takes
// a constant time per volume instead of a scan of all the volumes before it.
#include "dos_names.h"

#include <cerrno>
#include <string>
#include <vector>

#include "format/ascii.h"
#include "platform.h"

namespace {

bool Exists(const std::string& path) {
  FileInfo info;
  return platform.stat_at(WORKING_DIRECTORY, path.c_str(), &info, Links::NotFollowed);
}

// A letter is a character with two cases.
bool IsLetter(char c) {
  return AsciiUpper(c) != AsciiLower(c);
}

struct Search {
  const std::string* name;
  std::string found;
};

void KeepSmallestMatch(const char* entry, void* context) {
  auto* search = static_cast<Search*>(context);
  if (EqualIgnoringAsciiCase(*search->name, entry) &&
      (search->found.empty() || search->found > entry)) {
    search->found = entry;
  }
}

// The entry of a directory that equals the name ignoring case; of several
// (LIST.TXT and list.txt), the smallest in byte order, so the choice does
// not depend on the directory's order. Empty when none matches.
std::string ScanIgnoringCase(const std::string& directory, const std::string& name) {
  Search search{&name, {}};
  // A directory that cannot be listed (to its end) gives what was read.
  (void)platform.list_dir(WORKING_DIRECTORY, directory.c_str(), KeepSmallestMatch, &search);
  return search.found;
}

// Bytes of a directory that a scan reads in the time of one lookup by name
// (measured on ext4, where a directory's size is that of its entries; tmpfs
// and btrfs count a few bytes per entry too).
constexpr long long DIRECTORY_BYTES_PER_LOOKUP = 512;
// Beyond this many letters the variants are too many to look up anyway.
constexpr std::size_t MOST_LETTERS_TO_LOOK_UP = 24;

// Whether looking up each of the variants costs less than a scan.
bool LookUpCheaper(const std::string& directory, std::size_t letters) {
  if (letters > MOST_LETTERS_TO_LOOK_UP) return false;
  FileInfo info;
  if (!platform.stat_at(WORKING_DIRECTORY, directory.c_str(), &info, Links::Followed)) return false;
  return (1LL << letters) * DIRECTORY_BYTES_PER_LOOKUP <= info.size;
}

enum class Lookup { Found, NoneFound, Unsure };

// Looks up the case variants of a missing name in byte order (upper case
// sorts first), so the first that exists is the one a scan would pick.
// Unsure when a lookup fails for another cause than a missing name (no
// search permission, ...): the scan decides then, as it did before.
Lookup LookUpVariants(const std::string& prefix, const std::string& name,
                      const std::vector<std::size_t>& letters, std::string& found) {
  std::string variant = name;
  const unsigned long long count = 1ULL << letters.size();
  for (unsigned long long bits = 0; bits < count; ++bits) {
    for (std::size_t i = 0; i < letters.size(); ++i) {
      bool lower = ((bits >> (letters.size() - 1 - i)) & 1) != 0;
      char c = variant[letters[i]];
      variant[letters[i]] = lower ? AsciiLower(c) : AsciiUpper(c);
    }
    if (variant == name) continue;  // known to be missing
    FileInfo info;
    if (platform.stat_at(WORKING_DIRECTORY, (prefix + variant).c_str(), &info,
                         Links::NotFollowed)) {
      found = variant;
      return Lookup::Found;
    }
    if (errno != ENOENT) return Lookup::Unsure;
  }
  return Lookup::NoneFound;
}

// The entry of directory prefix ("" for the current one, else ending in
// "/") that equals the missing component ignoring case; empty when none.
std::string FindIgnoringCase(const std::string& prefix, const std::string& component) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < component.size(); ++i) {
    if (IsLetter(component[i])) letters.push_back(i);
  }
  // Without a letter the name has no other spelling.
  if (letters.empty()) return {};
  std::string directory = prefix.empty() ? "." : prefix;
  if (LookUpCheaper(directory, letters.size())) {
    std::string found;
    switch (LookUpVariants(prefix, component, letters, found)) {
      case Lookup::Found:
        return found;
      case Lookup::NoneFound:
        return {};
      case Lookup::Unsure:
        break;
    }
  }
  return ScanIgnoringCase(directory, component);
}

}  // namespace

std::string ResolveExistingName(const char* name) {
  std::string path = name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || Exists(path)) return path;

  std::string result;
  std::size_t start = 0;
  if (path[0] == '/') {
    result = "/";
    start = 1;
  }
  bool resolving = true;  // stops at the first component that matches nothing
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    std::string candidate = result + component;
    // The whole path was just found missing: its last component need not be
    // looked up again.
    if (resolving && !component.empty() && component != "." && component != ".." &&
        (candidate == path || !Exists(candidate))) {
      std::string match = FindIgnoringCase(result, component);
      if (match.empty()) {
        resolving = false;
      } else {
        candidate = result + match;
      }
    }
    result = candidate;
    if (end < path.size()) result += '/';
    start = end + 1;
  }
  return result;
}

int OpenByDosName(const char* name, OpenHow how) {
  return platform.open_at(WORKING_DIRECTORY, ResolveExistingName(name).c_str(), how);
}

bool RemoveByDosName(const char* name) {
  return platform.unlink_at(WORKING_DIRECTORY, ResolveExistingName(name).c_str(), false);
}

bool RenameByDosName(const char* from, const char* to) {
  std::string resolved_from = ResolveExistingName(from);
  std::string resolved_to = ResolveExistingName(to);
  return platform.rename_at(WORKING_DIRECTORY, resolved_from.c_str(), WORKING_DIRECTORY,
                            resolved_to.c_str());
}
