// Patterns over stored names; see name_patterns.h.
#include "restore/name_patterns.h"

#include <string_view>

#include "format/code_page.h"
#include "format/names.h"
#include "platform/glob_match.h"
#include "set/floppy_image.h"
#include "set/volume_set.h"

NamePatterns::NamePatterns(const std::vector<std::string>& patterns) {
  for (const std::string& typed : patterns) {
    // A character with no code page 437 form is in no stored name: kept as
    // a byte no name holds, so that the pattern chooses nothing and is named.
    std::string code_page = WithSlashes(Utf8ToCp437(typed.c_str(), '\x7F'));
    // "DOCS/", as shell completion writes a directory, chooses that
    // directory: what lies below it, never a file of that name.
    bool directory = false;
    while (code_page.size() > 1 && code_page.back() == '/') {
      code_page.pop_back();
      directory = true;
    }
    patterns_.push_back({typed, code_page, directory, false});
  }
}

bool NamePatterns::Chosen(const char* stored_name) {
  if (patterns_.empty()) return true;
  std::string name = WithSlashes(stored_name);
  bool chosen = false;
  // The directories the name lies in: a directory pattern matches them alone.
  std::size_t last = HostLastComponentStart(name);
  std::string directories = last == 0 ? "" : name.substr(0, last - 1);
  for (Pattern& pattern : patterns_) {
    bool matches = pattern.directory ? !directories.empty() &&
                                           GlobMatchesIgnoringCase(pattern.code_page, directories)
                                     : GlobMatchesIgnoringCase(pattern.code_page, name);
    if (matches) chosen = pattern.used = true;
  }
  return chosen;
}

std::vector<std::string> NamePatterns::Unused() const {
  std::vector<std::string> unused;
  for (const Pattern& pattern : patterns_) {
    if (!pattern.used) unused.push_back(pattern.typed);
  }
  return unused;
}

void SplitVolumesAndPatterns(const std::vector<std::string>& names,
                             std::vector<std::string>& volumes,
                             std::vector<std::string>& patterns) {
  if (names.empty()) return;
  volumes.push_back(names.front());
  VolumeName first;
  std::string first_file(LastComponent(names.front()));
  if (ParseVolumeName(first_file, first, IMAGE_SUFFIXES) != VolumeNameForm::Volume) {
    first = {first_file, 0, ""};  // the base name alone
  }
  for (std::size_t i = 1; i < names.size(); ++i) {
    VolumeName name;
    bool volume =
        ParseVolumeName(LastComponent(names[i]), name, IMAGE_SUFFIXES) == VolumeNameForm::Volume &&
        SameSet(name, first);
    (volume ? volumes : patterns).push_back(names[i]);
  }
}
