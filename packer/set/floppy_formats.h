// The DOS floppy formats a set can be made for: each one's geometry and
// FAT12 layout as a fresh format lays it down, and from that the room one
// file in the root directory has on the empty disk.
#pragma once

#include <span>
#include <string>
#include <string_view>

struct FloppyFormat {
  int kilobytes;  // the size DOS names the format by: 1440
  int sectors_per_track;
  int heads;
  int tracks;
  int bytes_per_sector;
  int sectors_per_cluster;
  int reserved_sectors;  // the boot sector
  int fat_count;
  int root_entries;
  unsigned char media;  // the media descriptor byte
};

// 160, 180, 320, 360, 720, 1200, 1440 and 2880 KB, smallest first.
std::span<const FloppyFormat> FloppyFormats();

// The format for the text given to --disk ("1440"), or null when it names
// none: only the KB numbers of FloppyFormats() are taken.
const FloppyFormat* FindFloppyFormat(std::string_view text);

// "160, 180, 320, 360, 720, 1200, 1440, 2880": the sizes FindFloppyFormat takes.
std::string FloppySizeList();

// Bytes of the whole disk, and of its image file.
long long DiskBytes(const FloppyFormat& format);
// Sectors of one FAT: enough 12-bit entries for every cluster and the two
// reserved ones, where the clusters are what the FATs leave.
int FatSectors(const FloppyFormat& format);
// Data clusters of the freshly formatted disk.
int DataClusters(const FloppyFormat& format);
// The largest file the empty disk holds in its root directory: every data
// cluster (1440 KB: 1,457,664 bytes).
long long OneFileCapacity(const FloppyFormat& format);
