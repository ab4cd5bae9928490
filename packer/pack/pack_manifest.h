// The set's manifest as a packing run makes it (--manifest): each packed
// file's SHA-256 under the name it will be restored as, saved as
// BASE.sha256 beside the volumes when the run is complete. Each digest is of
// the bytes packed, taken once as they pass: a run that reads the file
// itself hashes that read and gives the digest to AddPackedFile; the run
// that leaves the reading to tosk hashes the entry's data as it goes into
// the volume, expanding the stream in-process (StartPackedBytes), since that
// is what restoring the entry gives back, whatever the file holds by then.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "codec.h"
#include "platform/platform.h"
#include "set/digest.h"
#include "set/mtree.h"

// The manifest one packing run makes, or none when not wanted.
class PackManifest {
 public:
  PackManifest();
  PackManifest(PackManifest&&) noexcept;
  PackManifest& operator=(PackManifest&&) noexcept;
  ~PackManifest();

  // Starts the manifest afresh, or none when not wanted.
  void Start(bool wanted);
  bool Wanted() const { return wanted_; }

  // A file packed under its name field ("DATA\\Map.dat", "!" kept for a
  // stored one) with the digest of its bytes and its size, time and mode.
  void AddPackedFile(const char* stored_name, const Sha256Digest& digest, FileFacts facts);

  // One item's data on its way into the volume: the file itself when
  // stored, its stream when compressed. Start, add its bytes in order, then
  // finish: the digest of the file they restore is added under the stored
  // name with the facts given (their size is what the data restores). A
  // stream that does not expand whole adds nothing and gives how it ends.
  void StartPackedBytes(bool compressed);
  void AddPackedBytes(const unsigned char* data, std::size_t n);
  tosk::StreamFault FinishPackedBytes(const char* stored_name, FileFacts facts);

  // Writes BASE.mtree and BASE.sha256 for the volumes named base_name
  // (BASE.0, BASE.1, ...). False with errno set and failed_path the file
  // that could not be written.
  bool Save(const std::string& base_name, std::string& failed_path) const;

 private:
  struct Passing;  // the item whose bytes go into the volume now

  // A name packed twice is restored from its last entry, so the last
  // digest is the one kept, at the place of the name's first line.
  std::vector<std::pair<std::string, Sha256Digest>> files_;
  std::unordered_map<std::string, std::size_t> index_;
  // The same files with their size, time and mode, for BASE.mtree.
  MtreeWriter facts_;
  bool wanted_ = false;
  std::unique_ptr<Passing> passing_;
};

// The time and mode of a packed file, for AddPackedFile.
FileFacts FileFactsOf(const FileInfo& st);
