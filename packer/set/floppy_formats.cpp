// The floppy format table and the FAT12 arithmetic that gives each format's
// room for one file.
#include "set/floppy_formats.h"

namespace {

constexpr int ROOT_ENTRY_BYTES = 32;
// FAT entries 0 and 1 hold the media byte and an end mark, not clusters.
constexpr int FAT_RESERVED_ENTRIES = 2;

// The standard DOS layouts, as FORMAT and mformat lay them down.
constexpr FloppyFormat FLOPPY_FORMATS[] = {
    {160, 8, 1, 40, 512, 1, 1, 2, 64, 0xFE},    {180, 9, 1, 40, 512, 1, 1, 2, 64, 0xFC},
    {320, 8, 2, 40, 512, 2, 1, 2, 112, 0xFF},   {360, 9, 2, 40, 512, 2, 1, 2, 112, 0xFD},
    {720, 9, 2, 80, 512, 2, 1, 2, 112, 0xF9},   {1200, 15, 2, 80, 512, 1, 1, 2, 224, 0xF9},
    {1440, 18, 2, 80, 512, 1, 1, 2, 224, 0xF0}, {2880, 36, 2, 80, 512, 2, 1, 2, 240, 0xF0},
};

int TotalSectors(const FloppyFormat& f) {
  return f.sectors_per_track * f.heads * f.tracks;
}

int RootDirectorySectors(const FloppyFormat& f) {
  return (f.root_entries * ROOT_ENTRY_BYTES + f.bytes_per_sector - 1) / f.bytes_per_sector;
}

int ClustersLeft(const FloppyFormat& f, int fat_sectors) {
  int data_sectors =
      TotalSectors(f) - f.reserved_sectors - f.fat_count * fat_sectors - RootDirectorySectors(f);
  return data_sectors / f.sectors_per_cluster;
}

// Bytes of a FAT12 table for a cluster count: 1.5 bytes an entry.
int Fat12Bytes(int clusters) {
  int entries = clusters + FAT_RESERVED_ENTRIES;
  return (entries * 3 + 1) / 2;
}

}  // namespace

std::span<const FloppyFormat> FloppyFormats() {
  return FLOPPY_FORMATS;
}

const FloppyFormat* FindFloppyFormat(std::string_view text) {
  for (const FloppyFormat& format : FLOPPY_FORMATS) {
    if (text == std::to_string(format.kilobytes)) return &format;
  }
  return nullptr;
}

std::string FloppySizeList() {
  std::string list;
  for (const FloppyFormat& format : FLOPPY_FORMATS) {
    if (!list.empty()) list += ", ";
    list += std::to_string(format.kilobytes);
  }
  return list;
}

long long DiskBytes(const FloppyFormat& format) {
  return static_cast<long long>(TotalSectors(format)) * format.bytes_per_sector;
}

// The FAT's size and the cluster count depend on each other: start from
// one sector and grow until the FAT covers the clusters the rest leaves.
int FatSectors(const FloppyFormat& format) {
  int sectors = 1;
  while (Fat12Bytes(ClustersLeft(format, sectors)) > sectors * format.bytes_per_sector) ++sectors;
  return sectors;
}

int DataClusters(const FloppyFormat& format) {
  return ClustersLeft(format, FatSectors(format));
}

long long OneFileCapacity(const FloppyFormat& format) {
  return static_cast<long long>(DataClusters(format)) * format.sectors_per_cluster *
         format.bytes_per_sector;
}
