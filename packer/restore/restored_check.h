// Whether a restored file's bytes agree with what the set says of them:
// its digest in BASE.sha256, its size (and, with no BASE.sha256, its
// digest) in BASE.mtree. d and x both ask this before a restored file takes
// its name, so that a file the set contradicts is never put under it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "set/digest.h"
#include "set/manifest.h"
#include "set/mtree.h"

enum class RestoredCheck {
  Agrees,         // nothing listed contradicts it (a name not listed agrees)
  DigestDiffers,  // BASE.sha256 lists another digest
  SizeDiffers,    // BASE.mtree lists another size
  MtreeDiffers,   // BASE.mtree lists another digest, with no BASE.sha256
};

// The first contradiction found, the manifest's first. Either listing may be
// null. name is the file's restored name ("DATA/MAP.DAT").
RestoredCheck CheckRestored(const Manifest* manifest, const MtreeListing* mtree,
                            const std::string& name, const Sha256Digest& digest,
                            std::uint64_t size);

// The digest and length of an open file's bytes from its start, read back
// as they were written; false with errno set when it cannot be read.
bool DigestOfFile(const Platform& platform, int fd, Sha256Digest* digest, std::uint64_t* size);
