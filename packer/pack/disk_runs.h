// The packing runs added for real disks: the dry run that prints the plan
// and writes nothing, and the run that writes every volume as a floppy
// image. Each returns the run's exit status.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"
#include "set/floppy_formats.h"

// c with --disk, -n or --image: checks the disk size (refused, naming the
// sizes there are, when it is none of them), sets the target size to the
// disk's room, and runs the dry run, the image run or the plain packing run.
int PackForDisks(Options& options);

// -n: the plan of packing the script (already named, see script.h) into
// volumes of `capacity` bytes named from base_name; no file is written.
// With image_format (-n --image) it refuses what the image run refuses
// before it writes: a volume name an image cannot carry, and a plan whose
// volumes the images cannot hold.
int PrintPackPlan(std::int32_t capacity, const std::string& base_name,
                  const FloppyFormat* image_format = nullptr);

// --image: checks base_name's last component as a DOS name and the plan
// (every volume within the disk) before anything is written, packs with the
// disk's capacity, then writes BASE.N.img for each volume and, once the
// image gives back the volume's exact bytes, removes the loose volume.
int PackImages(const FloppyFormat& format, const std::string& base_name);
