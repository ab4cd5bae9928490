// The check of a restored file against the set's listings; see
// restored_check.h.
#include "restore/restored_check.h"

#include <vector>

#include "platform/platform.h"

namespace {

// Read back in pieces of this size: a few reads for a floppy's file.
constexpr std::size_t READ_BACK_PIECE = 64 * 1024;

}  // namespace

RestoredCheck CheckRestored(const Manifest* manifest, const MtreeListing* mtree,
                            const std::string& name, const Sha256Digest& digest,
                            std::uint64_t size) {
  if (manifest) {
    const Sha256Digest* listed = manifest->Find(name);
    if (listed && *listed != digest) return RestoredCheck::DigestDiffers;
  }
  const FileFacts* facts = mtree ? mtree->Find(name) : nullptr;
  if (!facts) return RestoredCheck::Agrees;
  if (facts->size != size) return RestoredCheck::SizeDiffers;
  if (!manifest && facts->has_digest && facts->digest != digest) return RestoredCheck::MtreeDiffers;
  return RestoredCheck::Agrees;
}

bool DigestOfFile(const Platform& platform, int fd, Sha256Digest* digest, std::uint64_t* size) {
  if (!platform.seek(fd, 0)) return false;
  Sha256 sha;
  std::vector<char> read_back(READ_BACK_PIECE);
  std::uint64_t total = 0;
  for (;;) {
    ReadResult got = platform.read(fd, read_back.data(), read_back.size());
    if (!got.Ok()) return false;
    if (got.Bytes() == 0) break;
    sha.Update(read_back.data(), got.Bytes());
    total += got.Bytes();
  }
  *digest = sha.Finish();
  *size = total;
  return true;
}
