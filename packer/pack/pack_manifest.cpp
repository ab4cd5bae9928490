// The manifest of a packing run; see pack_manifest.h.
#include "pack/pack_manifest.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "format/ascii.h"
#include "format/entry.h"
#include "format/names.h"
#include "platform/platform.h"
#include "set/manifest.h"
#include "set/mtree.h"

namespace {

// A name packed twice is restored from its last entry, so the last digest
// is the one kept, at the place of the name's first line.
std::vector<std::pair<std::string, Sha256Digest>> packed_files;
std::unordered_map<std::string, std::size_t> packed_index;
// The same files with their size, time and mode, for BASE.mtree.
MtreeWriter packed_facts;
bool wanted_manifest = false;

constexpr std::size_t HASH_PIECE = 256 * 1024;
unsigned char hash_piece[HASH_PIECE];

}  // namespace

void StartPackManifest(bool wanted) {
  packed_files.clear();
  packed_index.clear();
  packed_facts = MtreeWriter();
  wanted_manifest = wanted;
}

bool PackManifestWanted() {
  return wanted_manifest;
}

void AddPackedFile(const char* stored_name, const Sha256Digest& digest, FileFacts facts) {
  if (!wanted_manifest) return;
  // The name as the unpacking codes restore it: upper case, no "!".
  char name[NAME_FIELD_MAX];
  std::size_t n = 0;
  for (; stored_name[n] && n + 1 < sizeof name; ++n) name[n] = AsciiUpper(stored_name[n]);
  if (n > 0 && name[n - 1] == STORED_MARK) --n;
  name[n] = '\0';
  char host[HOST_NAME_MAX_SIZE];
  HostName(name, host);
  auto [it, added] = packed_index.try_emplace(host, packed_files.size());
  if (added) {
    packed_files.emplace_back(host, digest);
  } else {
    packed_files[it->second].second = digest;
  }
  facts.digest = digest;
  facts.has_digest = true;
  packed_facts.Add(host, facts);
}

bool HashPackedFile(const char* host_path, const char* stored_name) {
  int fd = platform.open_source(host_path);
  if (fd < 0) return false;
  Sha256 sha;
  // The time and mode of the file read; its size is what was read.
  FileFacts facts;
  FileInfo st;
  if (platform.stat_fd(fd, &st)) {
    facts.seconds = st.modified_seconds;
    facts.nanoseconds = st.modified_nanoseconds;
    facts.mode = st.permissions;
  }
  for (;;) {
    ssize_t got = platform.read(fd, hash_piece, HASH_PIECE);
    if (got < 0) {
      int error = errno;
      platform.close(fd);
      errno = error;
      return false;
    }
    if (got == 0) break;
    sha.Update(hash_piece, static_cast<std::size_t>(got));
    facts.size += static_cast<std::uint64_t>(got);
  }
  platform.close(fd);
  AddPackedFile(stored_name, sha.Finish(), facts);
  return true;
}

bool SavePackManifest(const std::string& base_name, std::string& failed_path) {
  if (!wanted_manifest) return true;
  std::string base = CutAtFirstDot(base_name);
  ManifestWriter writer;
  for (const auto& [name, digest] : packed_files) writer.Add(name, digest);
  failed_path = MtreePathFor(base);
  if (!SaveSetFile(failed_path, packed_facts.Text())) return false;
  failed_path = ManifestPathFor(base);
  return writer.Save(failed_path);
}
