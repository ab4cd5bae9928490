// Choosing files of a set by name, for x, t and l: shell-style patterns
// ("*", "?", "[...]") matched against stored names, case-blind as DOS names
// are, "/" and "\" alike between components. A pattern also chooses what
// lies below a directory it names ("DATA" chooses "DATA\MAP.DAT"); one
// ending in "/" ("DATA/") chooses only what lies below such a directory.
#pragma once

#include <string>
#include <vector>

class NamePatterns {
 public:
  // Patterns as the user typed them (host text). None chooses every file.
  explicit NamePatterns(const std::vector<std::string>& patterns);

  // Whether a stored name (code page 437, "\" between components) is
  // chosen; each pattern that matches it counts as used.
  bool Chosen(const char* stored_name);
  // The patterns, as typed, that chose nothing so far.
  std::vector<std::string> Unused() const;

 private:
  struct Pattern {
    std::string typed;
    std::string code_page;  // code page 437, "/" between components
    bool directory;         // typed with a trailing "/": chooses a directory only
    bool used = false;
  };
  std::vector<Pattern> patterns_;
};

// Splits the names after x, t or l into the volumes and the patterns: the
// first is a volume; a later one is a volume when its last component has
// the form of a volume of the same set as the first (BASE.N, BASE.N.img,
// the base compared ignoring case), else a pattern.
void SplitVolumesAndPatterns(const std::vector<std::string>& names,
                             std::vector<std::string>& volumes, std::vector<std::string>& patterns);
