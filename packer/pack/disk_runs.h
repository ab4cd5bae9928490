// The steps around the packing driver for real disks: the dry run that
// prints the plan and writes nothing, and the run that writes every volume
// as a floppy image. Each returns the run's exit status.
#pragma once

#include "pack/pack_run.h"

// -n: the plan of packing the run's items into its volumes; no file is
// written. With --image it refuses what the image run refuses before it
// writes: a volume name an image cannot carry, and a plan whose volumes the
// images cannot hold.
int PrintPackPlan(PackRun& run);

// --image (run.disk set): checks the base name's last component as a DOS
// name and the plan (every volume within the disk) before anything is
// written, packs with the disk's capacity, then writes BASE.N.img for each
// volume and, once the image gives back the volume's exact bytes, removes
// the loose volume.
int PackImages(PackRun& run);
