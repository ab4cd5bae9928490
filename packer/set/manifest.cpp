// Writing a set's manifest in sha256sum's form, reading it back as
// "sha256sum -c" does, and checking restored files against it.
#include "set/manifest.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "format/names.h"
#include "platform/dos_names.h"
#include "platform/platform.h"

std::string ManifestPathFor(std::string_view base_path) {
  return std::string(base_path) + ".sha256";
}

std::string ManifestLine(std::string_view name, const Sha256Digest& digest) {
  bool escaped = name.find_first_of("\\\n\r") != std::string_view::npos;
  std::string line;
  if (escaped) line += '\\';
  line += DigestHex(digest);
  // Parse takes the first blank as the separator after the digest and skips the second as the mode
  // character. A name that itself begins with a blank or a "*" therefore comes back whole.
  line += "  ";
  // Only a line marked with the leading backslash has its name escaped.
  for (char c : name) {
    if (escaped && c == '\\') {
      line += "\\\\";
    } else if (escaped && c == '\n') {
      line += "\\n";
    } else if (escaped && c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

void ManifestWriter::Add(std::string_view restored_name, const Sha256Digest& digest) {
  text_ += ManifestLine(restored_name, digest);
}

namespace {

// ".VOLARC.sha256.kelvor-000003" beside "VOLARC.sha256": hidden, and never
// the name of anything the user keeps there, since it is created new.
std::string TemporaryPath(const std::string& path, unsigned attempt) {
  char number[16];
  (void)std::snprintf(number, sizeof number, "%06u", attempt);
  // Putting the temporary in the target's own directory keeps the later rename inside one
  // directory.
  return std::string(HostDirectoryPart(path)) + "." + std::string(HostLastComponent(path)) +
         ".kelvor-" + number;
}

constexpr unsigned TEMPORARY_ATTEMPTS = 1000;

}  // namespace

bool ManifestWriter::Save(const std::string& path) const {
  return SaveSetFile(path, text_);
}

// Either the whole text ends up under path or the call fails. The first error met is kept in a
// local and put back into errno last, because closing and removing the temporary can overwrite it.
bool SaveSetFile(const std::string& path, std::string_view text) {
  std::string temporary;
  int fd = -1;
  for (unsigned attempt = 0; attempt < TEMPORARY_ATTEMPTS && fd < 0; ++attempt) {
    temporary = TemporaryPath(path, attempt);
    fd = platform.create_excl_at(WORKING_DIRECTORY, temporary.c_str(), 0666);
    // Only a name already in use leads to the next number. Any other error, such as a missing
    // directory, would repeat for all 1000 names, so it ends the call at once.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;  // errno is EEXIST
  bool written = platform.write(fd, text.data(), text.size());
  int error = errno;
  // The descriptor is closed even after a failed write. Close can report a write error that came
  // late, so its result counts before the rename, but it never replaces an error from the write
  // itself.
  bool closed = platform.close(fd);
  if (written && !closed) error = errno;
  if (written && closed && RenameByDosName(temporary.c_str(), path.c_str())) return true;
  if (written && closed) error = errno;
  RemoveByDosName(temporary.c_str());
  errno = error;
  return false;
}

// When the file cannot be read, Parse does not run and the entries loaded before stay in place.
// When a line is bad, the entries above it remain, so after false the contents are not a complete
// manifest.
bool Manifest::Load(const std::string& path, ManifestError& error) {
  std::string text;
  return LoadSetFile(path, text, error) && Parse(text, error);
}

bool IsNotRegularFileError(int error) {
  return Error(error).Is(ErrorKind::Invalid);
}

bool LoadSetFile(const std::string& path, std::string& text, ManifestError& error) {
  // Opened as a file to pack is: a FIFO or a device in its place is refused
  // at once, never waited on while the run holds its lock.
  FileHandle fd = OpenByDosName(path.c_str(), OpenHow::Source);
  if (!fd.IsOpen()) {
    error = {ManifestProblem::CannotOpen, 0, platform.last_error(), ""};
    return false;
  }
  // Read in pieces, so that a device or an endless pipe given by mistake
  // stops at the bound instead of filling memory.
  text.clear();
  std::vector<char> piece(64 * 1024);
  for (;;) {
    const ReadResult read = platform.read(fd, piece.data(), piece.size());
    if (!read.Ok()) {
      error = {ManifestProblem::CannotRead, 0, read.GetError(), ""};
      platform.close(fd);
      return false;
    }
    // The sum is tested before the piece is appended, so text never grows past the bound. A file
    // of exactly MANIFEST_SIZE_MAX bytes is still accepted.
    if (text.size() + read.Bytes() > MANIFEST_SIZE_MAX) {
      error = {ManifestProblem::TooLarge, 0, 0, ""};
      platform.close(fd);
      return false;
    }
    text.append(piece.data(), read.Bytes());
    // A piece shorter than asked for is taken as the end of the file. A file of 131072 bytes fills
    // two pieces exactly and needs a third read, of 0 bytes, to stop.
    if (read.Bytes() < piece.size()) break;
  }
  platform.close(fd);
  return true;
}

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Undoes ManifestLine's escapes.
bool Unescape(std::string_view text, std::string& name) {
  name.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    // Steps onto the character after the backslash. A backslash that ends the name has nothing to
    // escape and makes the line bad.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        name += '\\';
        break;
      case 'n':
        name += '\n';
        break;
      case 'r':
        name += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

bool Manifest::Parse(std::string_view text, ManifestError& error) {
  files_.clear();
  by_name_.clear();
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    // Without a final newline end is npos, and substr then takes all that is left, so an
    // unterminated last line is read like the others.
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i < line.size() && line[i] == '#') continue;
    bool escaped = i < line.size() && line[i] == '\\';
    if (escaped) ++i;

    File file;
    constexpr std::size_t HEX_DIGITS = 64;
    // The length test must come first, since it keeps the digest and the blank after it within the
    // line. With i at 0 a line needs 65 characters; one of exactly 65 passes here and fails below
    // with NoName. An empty line fails here with NoDigest.
    if (line.size() < i + HEX_DIGITS + 1 ||
        !ParseDigestHex(line.substr(i, HEX_DIGITS), file.digest) ||
        !IsBlank(line[i + HEX_DIGITS])) {
      error = {ManifestProblem::NoDigest, number, 0, ""};
      return false;
    }
    i += HEX_DIGITS + 1;
    // At most one mode character is dropped. After the digest, "  *x" loses its first blank above
    // and its second here, which leaves the name "*x".
    if (i < line.size() && (line[i] == ' ' || line[i] == '*')) ++i;
    std::string_view name = line.substr(i);
    if (name.empty()) {
      error = {ManifestProblem::NoName, number, 0, ""};
      return false;
    }
    if (!escaped) {
      file.name = std::string(name);
    } else if (!Unescape(name, file.name)) {
      error = {ManifestProblem::BadEscape, number, 0, ""};
      return false;
    }
    // The index stored is the place the entry takes in the push_back below, so nothing may be
    // added to files_ in between. Names are compared after unescaping, so two spellings of one
    // name count as duplicates.
    if (!by_name_.emplace(file.name, files_.size()).second) {
      error = {ManifestProblem::DuplicateName, number, 0, file.name};
      return false;
    }
    files_.push_back(std::move(file));
  }
  return true;
}

// A mismatch marks the file as seen too, so Unseen gives only files that were never checked. The
// name must match byte for byte, case included.
DigestCheck Manifest::Check(std::string_view restored_name, const Sha256Digest& digest) {
  auto it = by_name_.find(std::string(restored_name));
  if (it == by_name_.end()) return DigestCheck::NotListed;
  File& file = files_[it->second];
  file.seen = true;
  return file.digest == digest ? DigestCheck::Match : DigestCheck::Mismatch;
}

// The pointer leads into files_ and is good only until the next Load or Parse, which clears it.
const Sha256Digest* Manifest::Find(std::string_view restored_name) const {
  auto it = by_name_.find(std::string(restored_name));
  return it == by_name_.end() ? nullptr : &files_[it->second].digest;
}

std::vector<std::string> Manifest::Unseen() const {
  std::vector<std::string> names;
  for (const File& file : files_) {
    if (!file.seen) names.push_back(file.name);
  }
  return names;
}
