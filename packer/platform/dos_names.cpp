// User-given DOS names on a case-sensitive file system: backslashes and
// slashes both separate components, and a component that does not exist
// under its exact name is matched against its directory ignoring case.
#include <dirent.h>
#include <sys/stat.h>

#include <string>

#include "platform.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    if (b[i] == '\0' || FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return b[i] == '\0';
}

// The entry of a directory that equals the name ignoring case; of several
// (LIST.TXT and list.txt), the smallest in byte order, so the choice does
// not depend on the directory's order. Empty when none matches.
std::string FindIgnoringCase(const std::string& directory, const std::string& name) {
  std::string found;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    if (EqualIgnoringCase(name, entry->d_name) && (found.empty() || found > entry->d_name)) {
      found = entry->d_name;
    }
  }
  closedir(dir);
  return found;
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
    if (resolving && !component.empty() && component != "." && component != ".." &&
        !Exists(candidate)) {
      std::string match = FindIgnoringCase(result.empty() ? "." : result, component);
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
