// The manifest of a packing run; see pack_manifest.h.
#include "pack/pack_manifest.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codec.h"
#include "format/ascii.h"
#include "format/entry.h"
#include "format/names.h"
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

// The item whose bytes go into the volume now (StartPackedBytes).
std::unique_ptr<tosk::Decoder> packed_decoder;
bool packed_compressed = false;
std::uint64_t packed_size = 0;

// Made at its first use, not before main.
Sha256& PackedSha() {
  static Sha256 sha;
  return sha;
}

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
  n = WithoutStoredMark(std::string_view(name, n)).size();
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

void StartPackedBytes(bool compressed) {
  packed_compressed = compressed;
  packed_size = 0;
  PackedSha().Finish();  // afresh
  if (!compressed) return;
  if (!packed_decoder) {
    packed_decoder = std::make_unique<tosk::Decoder>([](const unsigned char* data, std::size_t n) {
      PackedSha().Update(data, n);
      packed_size += n;
      return true;
    });
  }
  packed_decoder->Reset();
}

void AddPackedBytes(const unsigned char* data, std::size_t n) {
  if (packed_compressed) {
    packed_decoder->Feed(data, n);
    return;
  }
  PackedSha().Update(data, n);
  packed_size += n;
}

tosk::StreamFault FinishPackedBytes(const char* stored_name, FileFacts facts) {
  if (packed_compressed && !packed_decoder->Finish()) return packed_decoder->fault();
  facts.size = packed_size;
  AddPackedFile(stored_name, PackedSha().Finish(), facts);
  return tosk::StreamFault::None;
}

FileFacts FileFactsOf(const FileInfo& st) {
  FileFacts facts;
  facts.seconds = st.modified_seconds;
  facts.nanoseconds = st.modified_nanoseconds;
  facts.mode = st.permissions;
  return facts;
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
