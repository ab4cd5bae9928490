// Test-side view of volume files for the packing tests: entries parsed from
// a volume's bytes, entries built from their parts, and the placement that
// the split rule predicts for a list of files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pack_test {

constexpr std::uint16_t CONTINUES = 0x8000;
constexpr std::uint16_t CONTINUATION = 0x4000;

struct VolumeEntry {
  std::uint16_t flags = 0;  // CONTINUES, CONTINUATION
  std::string name;         // without the terminator, "!" included
  std::string data;
  bool operator==(const VolumeEntry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const VolumeEntry& e) {
  return out << "{" << std::hex << e.flags << std::dec << " '" << e.name << "' " << e.data.size()
             << " bytes}";
}

// The bytes of one entry: header word, name and terminator, length, data.
inline std::string EntryBytes(const VolumeEntry& e) {
  std::string out;
  std::uint16_t word = static_cast<std::uint16_t>(e.name.size() + 1) | e.flags;
  out += static_cast<char>(word & 0xFF);
  out += static_cast<char>(word >> 8);
  out += e.name;
  out += '\0';
  std::uint32_t n = static_cast<std::uint32_t>(e.data.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += e.data;
  return out;
}

inline std::string VolumeBytes(const std::vector<VolumeEntry>& entries) {
  std::string out;
  for (const auto& e : entries) out += EntryBytes(e);
  return out;
}

// Parses a whole volume; a malformed one fails the test.
inline std::vector<VolumeEntry> ParseVolume(const std::string& bytes) {
  std::vector<VolumeEntry> entries;
  std::size_t at = 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  while (at < bytes.size()) {
    if (bytes.size() - at < 2) {
      ADD_FAILURE() << "volume ends inside a header word at " << at;
      break;
    }
    std::uint16_t word = static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
    std::size_t n = word & 0x3FFF;
    at += 2;
    if (n < 1 || n > 82 || bytes.size() - at < n + 4) {
      ADD_FAILURE() << "bad name field or cut entry at " << at;
      break;
    }
    VolumeEntry e;
    e.flags = word & 0xC000;
    e.name = bytes.substr(at, n - 1);
    if (bytes[at + n - 1] != '\0' || e.name.find('\0') != std::string::npos) {
      ADD_FAILURE() << "name without its terminator at " << at;
      break;
    }
    at += n;
    std::uint32_t length = byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 |
                           static_cast<std::uint32_t>(byte(at + 3)) << 24;
    at += 4;
    if (length > bytes.size() - at) {
      ADD_FAILURE() << "entry '" << e.name << "' says " << length << " data bytes, volume has "
                    << bytes.size() - at;
      break;
    }
    e.data = bytes.substr(at, length);
    at += length;
    entries.push_back(e);
  }
  return entries;
}

// A file as the packer sees it: the stored name (with "!" for a stored
// entry) and the work file's bytes (the compressed stream or the file).
struct PackedFile {
  std::string name;
  std::string data;
};

// The placement the rule gives, in the rule's own words: a file that fits
// stays whole; otherwise the volume is filled to its capacity when at least
// one data byte fits after the overhead, and the rest, however large,
// becomes the first entry of the next volume; when not one byte fits, the
// whole file starts the next volume.
inline std::vector<std::vector<VolumeEntry>> PredictVolumes(long long capacity,
                                                            const std::vector<PackedFile>& files) {
  std::vector<std::vector<VolumeEntry>> volumes(1);
  long long used = 0;
  for (const auto& f : files) {
    long long overhead = static_cast<long long>(f.name.size()) + 7;
    long long length = static_cast<long long>(f.data.size());
    long long room = capacity - used;
    if (length + overhead <= room) {
      volumes.back().push_back({0, f.name, f.data});
      used += length + overhead;
    } else if (room - overhead >= 1) {
      long long first = room - overhead;
      volumes.back().push_back({CONTINUES, f.name, f.data.substr(0, first)});
      volumes.push_back({{CONTINUATION, f.name, f.data.substr(first)}});
      used = length - first + overhead;
    } else {
      volumes.push_back({{0, f.name, f.data}});
      used = length + overhead;
    }
  }
  return volumes;
}

}  // namespace pack_test
