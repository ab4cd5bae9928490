// The DOSBox command that mounts a set of floppy images as drive A:, one
// image a disk, so that the emulator's disk-change key steps through them.
#pragma once

#include <string>
#include <vector>

// "imgmount a DISKS.0.img DISKS.1.img -t floppy": the images as given, a
// name with a blank or a quote in double quotes.
std::string DosboxMountLine(const std::vector<std::string>& images);
