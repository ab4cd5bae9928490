// The tests' own view of volume files, written from the format alone and
// sharing no code with kelvor, so that a fault in kelvor's entry code cannot
// hide itself: entries built byte by byte (whole, split, hostile or
// damaged), volumes parsed without trusting them, the placement the split
// rule predicts, and the volumes of a set read from a directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "e2e.h"

namespace testvol {

// Flags of the header word; the low 14 bits count the name field.
constexpr std::uint16_t CONTINUES = 0x8000;
constexpr std::uint16_t CONTINUATION = 0x4000;
constexpr std::uint16_t NAME_FIELD_MASK = 0x3FFF;
constexpr std::size_t NAME_FIELD_LIMIT = 82;  // terminator included
constexpr long long FIXED_OVERHEAD = 7;       // header word, terminator, length

// Little-endian 16- and 32-bit fields.
inline std::string Word(std::uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

inline std::string Long(std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(bits >> (8 * i) & 0xFF);
  return out;
}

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

// An entry's head without its length: the header word (N counts the
// terminator) and the name field.
inline std::string Head(const std::string& name, std::uint16_t flags = 0) {
  return Word(static_cast<std::uint16_t>((name.size() + 1) | flags)) + name + std::string(1, '\0');
}

// One entry as the packer writes it.
inline std::string MakeEntry(const std::string& name, const std::string& data,
                             std::uint16_t flags = 0) {
  return Head(name, flags) + Long(static_cast<std::int32_t>(data.size())) + data;
}

inline std::string EntryBytes(const VolumeEntry& e) {
  return MakeEntry(e.name, e.data, e.flags);
}

inline std::string VolumeBytes(const std::vector<VolumeEntry>& entries) {
  std::string out;
  for (const auto& e : entries) out += EntryBytes(e);
  return out;
}

// A volume's entries, read without trusting it; fault says where and why
// the bytes stop being whole entries ("" when the volume is whole).
struct Parsed {
  std::vector<VolumeEntry> entries;
  std::string fault;
  bool whole() const { return fault.empty(); }
};

inline Parsed ParseVolume(const std::string& bytes) {
  Parsed parsed;
  std::size_t at = 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  auto fail = [&](const std::string& why) {
    parsed.fault = why + " at byte " + std::to_string(at);
    return parsed;
  };
  while (at < bytes.size()) {
    if (bytes.size() - at < 2) return fail("ends inside a header word");
    std::uint16_t word = static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
    std::size_t n = word & NAME_FIELD_MASK;
    if (n < 2 || n > NAME_FIELD_LIMIT) return fail("bad name field length");
    if (bytes.size() - at - 2 < n + 4) return fail("ends inside a name or length");
    VolumeEntry e;
    e.flags = word & (CONTINUES | CONTINUATION);
    e.name = bytes.substr(at + 2, n - 1);
    if (bytes[at + 2 + n - 1] != '\0' || e.name.find('\0') != std::string::npos) {
      return fail("name without its terminator");
    }
    std::size_t length_at = at + 2 + n;
    std::uint32_t length = byte(length_at) | byte(length_at + 1) << 8 | byte(length_at + 2) << 16 |
                           static_cast<std::uint32_t>(byte(length_at + 3)) << 24;
    std::size_t data_at = length_at + 4;
    if (length > bytes.size() - data_at) {
      return fail("entry '" + e.name + "' says " + std::to_string(length) +
                  " data bytes, volume has " + std::to_string(bytes.size() - data_at));
    }
    e.data = bytes.substr(data_at, length);
    at = data_at + length;
    parsed.entries.push_back(e);
  }
  return parsed;
}

// The entries of a volume that must be whole; a fault fails the test.
inline std::vector<VolumeEntry> ParseWholeVolume(const std::string& bytes) {
  Parsed parsed = ParseVolume(bytes);
  EXPECT_TRUE(parsed.whole()) << parsed.fault;
  return parsed.entries;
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
    long long overhead = static_cast<long long>(f.name.size()) + FIXED_OVERHEAD;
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

// The volumes base.0, base.1, ... that exist in dir, in order, as bytes.
inline std::vector<std::string> ReadVolumes(const std::string& dir, const std::string& base) {
  std::vector<std::string> volumes;
  for (int i = 0; e2e::Exists(dir + "/" + base + "." + std::to_string(i)); ++i) {
    volumes.push_back(e2e::ReadFile(dir + "/" + base + "." + std::to_string(i)));
  }
  return volumes;
}

// The entries of the volumes base.0, base.1, ... in dir, in order, each
// volume parsed as whole.
inline std::vector<VolumeEntry> ReadEntries(const std::string& dir,
                                            const std::string& base = "VOLARC") {
  std::vector<VolumeEntry> entries;
  for (const std::string& volume : ReadVolumes(dir, base)) {
    for (VolumeEntry& entry : ParseWholeVolume(volume)) entries.push_back(std::move(entry));
  }
  return entries;
}

// Names in dir that look like volumes of base (base.N), however many, so
// that a gap in the numbers shows.
inline int CountVolumes(const std::string& dir, const std::string& base) {
  int count = 0;
  for (const auto& name : e2e::ListDir(dir)) {
    // NAME~ is an earlier volume a packing run moved aside.
    if (name.rfind(base + ".", 0) == 0 && name.back() != '~') ++count;
  }
  return count;
}

}  // namespace testvol
