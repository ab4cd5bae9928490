// The set's manifest as a packing run makes it (--manifest): each packed
// file's SHA-256 under the name it will be restored as, saved as
// BASE.sha256 beside the volumes when the run is complete. A packing path
// that reads a file's bytes itself gives their digest to AddPackedFile; the
// one that leaves the reading to tosk hashes the file with HashPackedFile.
#pragma once

#include <string>

#include "set/digest.h"
#include "set/mtree.h"

// Starts a run's manifest, or none when not wanted.
void StartPackManifest(bool wanted);
bool PackManifestWanted();

// A file packed under its name field ("DATA\\Map.dat", "!" kept for a
// stored one) with the digest of its bytes and its size, time and mode.
void AddPackedFile(const char* stored_name, const Sha256Digest& digest, FileFacts facts);
// Reads the file at host_path and adds it; false with errno set when it
// cannot be read.
bool HashPackedFile(const char* host_path, const char* stored_name);

// Writes BASE.mtree and BASE.sha256 for the volumes named base_name
// (BASE.0, BASE.1, ...). False with errno set and failed_path the file
// that could not be written.
bool SavePackManifest(const std::string& base_name, std::string& failed_path);
