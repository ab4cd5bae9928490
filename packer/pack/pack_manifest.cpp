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

// Collects the digest and facts of each packed file under its restored name and writes them out as
// two set files. Start clears the lists; AddPackedFile records a file whose digest is already
// known. Otherwise StartPackedBytes, AddPackedBytes and FinishPackedBytes, in that order for each
// item, hash the passing data, expanded first when compressed, and end in AddPackedFile. Save then
// writes what was gathered.
struct PackManifest::Passing {
  Sha256 sha;
  std::uint64_t size = 0;
  bool compressed = false;
  std::unique_ptr<tosk::Decoder> decoder;
};

// Defined here because Passing is incomplete in the header, and destroying its unique_ptr needs
// the whole type.
PackManifest::PackManifest() = default;
PackManifest::PackManifest(PackManifest&&) noexcept = default;
PackManifest& PackManifest::operator=(PackManifest&&) noexcept = default;
PackManifest::~PackManifest() = default;

void PackManifest::Start(bool wanted) {
  files_.clear();
  index_.clear();
  facts_ = MtreeWriter();
  wanted_ = wanted;
}

void PackManifest::AddPackedFile(const char* stored_name, const Sha256Digest& digest,
                                 FileFacts facts) {
  if (!wanted_) return;
  // The name as the unpacking codes restore it: upper case, no "!".
  char name[NAME_FIELD_MAX];
  std::size_t n = 0;
  // Stops one short of the buffer so that the terminating zero fits.
  for (; stored_name[n] && n + 1 < sizeof name; ++n) name[n] = AsciiUpper(stored_name[n]);
  n = WithoutStoredMark(std::string_view(name, n)).size();
  name[n] = '\0';
  char host[HOST_NAME_MAX_SIZE];
  HostName(name, host);
  // The index holds a position in files_: packing A, B, A leaves two lines, with A still at 0 but
  // carrying its second digest.
  auto [it, added] = index_.try_emplace(host, files_.size());
  if (added) {
    files_.emplace_back(host, digest);
  } else {
    files_[it->second].second = digest;
  }
  facts.digest = digest;
  facts.has_digest = true;
  facts_.Add(host, facts);
}

void PackManifest::StartPackedBytes(bool compressed) {
  if (!passing_) passing_ = std::make_unique<Passing>();
  Passing& passing = *passing_;
  passing.compressed = compressed;
  passing.size = 0;
  // An item whose stream failed leaves its hash unfinished; finishing it here keeps those bytes
  // out of the next digest.
  passing.sha.Finish();  // afresh
  if (!compressed) return;
  if (!passing.decoder) {
    // The callback's reference outlives a move of the manifest, since Passing stays at its heap
    // address. The decoder is reused for later items.
    passing.decoder =
        std::make_unique<tosk::Decoder>([&passing](const unsigned char* data, std::size_t n) {
          passing.sha.Update(data, n);
          passing.size += n;
          return true;
        });
  }
  passing.decoder->Reset();
}

// Needs StartPackedBytes first, which creates passing_.
void PackManifest::AddPackedBytes(const unsigned char* data, std::size_t n) {
  Passing& passing = *passing_;
  if (passing.compressed) {
    passing.decoder->Feed(data, n);
    return;
  }
  passing.sha.Update(data, n);
  passing.size += n;
}

tosk::StreamFault PackManifest::FinishPackedBytes(const char* stored_name, FileFacts facts) {
  Passing& passing = *passing_;
  // Returns before AddPackedFile, so a broken stream leaves no line.
  if (passing.compressed && !passing.decoder->Finish()) return passing.decoder->fault();
  facts.size = passing.size;
  AddPackedFile(stored_name, passing.sha.Finish(), facts);
  return tosk::StreamFault::None;
}

FileFacts FileFactsOf(const FileInfo& st) {
  FileFacts facts;
  facts.seconds = st.modified_seconds;
  facts.nanoseconds = st.modified_nanoseconds;
  facts.mode = st.permissions;
  return facts;
}

bool PackManifest::Save(const std::string& base_name, std::string& failed_path) const {
  if (!wanted_) return true;
  std::string base = CutAtFirstDot(base_name);
  ManifestWriter writer;
  for (const auto& [name, digest] : files_) writer.Add(name, digest);
  // Set before each write, so that on failure it names the file concerned.
  failed_path = MtreePathFor(base);
  if (!SaveSetFile(failed_path, facts_.Text())) return false;
  failed_path = ManifestPathFor(base);
  return writer.Save(failed_path);
}
