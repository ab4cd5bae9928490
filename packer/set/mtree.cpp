// BASE.mtree, written and read; see mtree.h.
#include "set/mtree.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A path of the listing: "./" then the name, every component joined by "/".
std::string SpecPath(std::string_view name) {
  // MtreeEscape leaves "/" as it is, so the separators between components survive.
  return "./" + MtreeEscape(name);
}

// Reads "\ooo" escapes (and "\\"); false for any other backslash form.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // All three digits must be present, and the first may be at most 3, so the value fits a byte:
    // "\377" is 3*64 + 7*8 + 7 = 255, and "\040" is 4*8 = 32, a blank.
    if (i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
        text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                               (text[i + 3] - '0'));
      // Skips the three digits; the loop's own step then passes the last of the four characters.
      i += 3;
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// A whole unsigned decimal (or, with base 8, octal) number.
bool ParseNumber(std::string_view text, int base, unsigned long long& value) {
  // The largest 64-bit value has 20 decimal digits. A 20-digit number beyond it is caught by
  // from_chars as out of range.
  if (text.empty() || text.size() > 20) return false;
  const char* end = text.data() + text.size();
  auto [stop, fault] = std::from_chars(text.data(), end, value, base);
  // Both tests are needed: from_chars succeeds on "12x" and stops at the "x", and only the
  // comparison with end refuses it. A sign is refused as well.
  return fault == std::errc() && stop == end;
}

// "seconds.nanoseconds", the nanoseconds optional (up to nine digits). A
// time outside 0..TIME_SECONDS_MAX, or no such number at all, is kept
// as text only, so that it is said and not applied; the rest of the line
// still counts.
void ParseTime(std::string_view text, FileFacts& facts) {
  std::size_t dot = text.find('.');
  unsigned long long seconds = 0, nanoseconds = 0;
  std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  // The digits after the dot are a count of nanoseconds, not a decimal fraction: "7.000000005" and
  // "7.5" both give 5. Nine digits at most keep the count below one second. A dot with nothing
  // after it makes the time unusable.
  bool usable = ParseNumber(text.substr(0, dot), 10, seconds) &&
                seconds <= static_cast<unsigned long long>(TIME_SECONDS_MAX) &&
                (dot == std::string_view::npos ||
                 (fraction.size() <= 9 && ParseNumber(fraction, 10, nanoseconds)));
  // Set either way, because facts may start as a copy of the "/set" defaults. An unusable time on
  // a file's own line thus cancels an inherited one.
  facts.has_time = usable;
  facts.time_text.clear();
  if (!usable) {
    // Kept short and printable: it is shown in a warning line.
    for (char c : text.substr(0, 40)) facts.time_text += c > ' ' && c < 0x7F ? c : '?';
    facts.seconds = 0;
    facts.nanoseconds = 0;
    return;
  }
  facts.seconds = static_cast<long long>(seconds);
  facts.nanoseconds = static_cast<long>(nanoseconds);
}

// Applies "keyword=value"; keywords this reader does not use are passed over.
bool ApplyKeyword(std::string_view word, FileFacts& facts, std::string& type) {
  std::size_t equals = word.find('=');
  if (equals == std::string_view::npos) return true;  // "nochange", "optional", ...
  std::string_view key = word.substr(0, equals);
  std::string_view value = word.substr(equals + 1);
  unsigned long long number = 0;
  if (key == "type") {
    type = std::string(value);
  } else if (key == "size") {
    // Unlike a bad time, a bad size, mode or digest fails the line, and with it the whole listing.
    if (!ParseNumber(value, 10, number)) return false;
    facts.size = number;
  } else if (key == "time") {
    ParseTime(value, facts);
  } else if (key == "mode") {
    // Four octal digits at most: the permission bits with set-user-ID, set-group-ID and sticky,
    // the same range that Text writes.
    if (!ParseNumber(value, 8, number) || number > 07777) return false;
    facts.mode = static_cast<unsigned>(number);
    facts.has_mode = true;
  } else if (key == "sha256" || key == "sha256digest") {
    if (!ParseDigestHex(value, facts.digest)) return false;
    facts.has_digest = true;
  }
  return true;
}

// The words are views into line, so the text behind it must outlive them. Splitting at blanks
// cannot cut a name written by MtreeEscape, which turns a blank into "\040".
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // Blanks at the end of a line would give an empty word. Dropping it lets Parse look at the
    // first character of words[0] without a further test.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::string MtreePathFor(std::string_view base_path) {
  return std::string(base_path) + ".mtree";
}

std::string MtreeEscape(std::string_view name) {
  std::string out;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and would print as long sign-extended
    // octal numbers. As unsigned, byte 0xE9 becomes "\351".
    auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7F || c == '\\' || c == '#' || c == '*' || c == '?' || c == '[' ||
        c == '=') {
      char octal[5];
      (void)std::snprintf(octal, sizeof octal, "\\%03o", byte);
      out += octal;
    } else {
      out += c;
    }
  }
  return out;
}

void MtreeWriter::Add(const std::string& restored_name, const FileFacts& facts) {
  // The index is the place a new entry takes in files_. Entries are never removed or moved there,
  // so stored indexes stay right.
  auto [it, added] = index_.try_emplace(restored_name, files_.size());
  if (added) {
    files_.emplace_back(restored_name, facts);
  } else {
    files_[it->second].second = facts;
  }
}

std::string MtreeWriter::Text() const {
  // The root comes first: full paths below it are found from it.
  std::string text = "#mtree\n. type=dir\n";
  std::unordered_map<std::string, bool> directories;
  for (const auto& [name, facts] : files_) {
    // Each directory on the way, once, before the first file below it.
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      // For "DATA/SUB/MAP.DAT" this gives "DATA" and then "DATA/SUB", so a parent is listed before
      // what it holds.
      std::string directory = name.substr(0, slash);
      if (directories.try_emplace(directory, true).second) {
        text += SpecPath(directory) + " type=dir\n";
      }
    }
    // Only numbers of bounded width go into this buffer. The name can be of any length and is
    // joined to the line outside it.
    char line[200];
    (void)std::snprintf(line, sizeof line, " type=file size=%llu time=%lld.%09ld mode=%04o",
                        static_cast<unsigned long long>(facts.size), facts.seconds,
                        facts.nanoseconds, static_cast<unsigned>(facts.mode & 07777));
    // Time, mode and digest are written whatever the has_ flags say, so the facts given to Add
    // must already be filled in.
    text += SpecPath(name) + line + " sha256digest=" + DigestHex(facts.digest) + "\n";
  }
  return text;
}

bool MtreeListing::Load(const std::string& path, ManifestError& error) {
  std::string text;
  return LoadSetFile(path, text, error) && Parse(text, error);
}

// "/set" lines build up defaults, and each entry starts from a copy of them that its own keywords
// override. After a bad line the entries above it remain in files_, so a false return means an
// incomplete listing.
bool MtreeListing::Parse(std::string_view text, ManifestError& error) {
  files_.clear();
  FileFacts defaults;
  std::string default_type;
  std::size_t number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words = Words(line);
    if (words.empty() || words[0][0] == '#') continue;
    bool bad = false;
    if (words[0] == "/set") {
      for (std::size_t i = 1; i < words.size() && !bad; ++i) {
        bad = !ApplyKeyword(words[i], defaults, default_type);
      }
    } else if (words[0] == "/unset") {
      defaults = FileFacts{};
      default_type.clear();
    } else if (words[0] == "..") {
      // Entries are keyed by the path on their own line, with no current directory tracked, so
      // stepping up a level changes nothing.
      continue;
    } else {
      FileFacts facts = defaults;
      std::string type = default_type;
      std::string name;
      bad = !Unescape(words[0], name);
      for (std::size_t i = 1; i < words.size() && !bad; ++i) {
        bad = !ApplyKeyword(words[i], facts, type);
      }
      // Done after unescaping, so "./DATA/MAP.DAT" is stored as "DATA/MAP.DAT", the form Find is
      // asked for.
      if (name.starts_with("./")) name.erase(0, 2);
      // Directories, and entries with no type of their own or from "/set", are checked but not
      // kept. A name listed twice keeps its later facts.
      if (!bad && type == "file") files_[name] = facts;
    }
    if (bad) {
      error = {ManifestProblem::NoName, number, 0, ""};
      return false;
    }
  }
  return true;
}

// The pointer is good until the next Parse, which empties the map.
const FileFacts* MtreeListing::Find(const std::string& restored_name) const {
  auto it = files_.find(restored_name);
  return it == files_.end() ? nullptr : &it->second;
}
