// Files too large for a set of floppies: the format splits a file across
// two volumes only, so a file whose stored bytes exceed what two disks hold
// cannot be packed for them. Found before anything is compressed where the
// file's size already proves it, and from the plan's stored sizes otherwise;
// every such file is listed, then what could help.
#pragma once

#include <cstdint>

#include "pack/pack_plan.h"
#include "pack/script.h"

struct PackRun;

// The most stored bytes of a file whose stored name is name_length bytes
// (terminator not counted) that two volumes of capacity bytes can hold.
std::int64_t LargestOnTwoDisks(std::int32_t capacity, std::int32_t name_length);

// Looks at the run's items (against its capacity) before any is compressed: a stored item
// ("!") by its size, a compressed one by the fewest bytes its stream can
// have (17 bits for every 18 bytes). Lists each file that cannot fit on
// standard error and returns false when there is one.
bool CheckFitBeforeCompressing(const PackRun& run);

// The same over a plan's stored sizes, after compression.
bool CheckFitInPlan(const PackRun& run, const PackPlan& plan);

// What a refusal for disks is about: a file that two disks cannot hold, or
// a volume that a file's place leaves larger than a disk.
enum class TooLarge { FileOverTwoDisks, VolumeOverDisk };

// The line after such a refusal naming the ways past it that this run can
// take: a larger --disk, --store-incompressible unless given, --exclude for
// a tree (the file left out of the script otherwise), and what a run without
// the limit would write instead.
void SuggestWaysPast(const PackRun& run, TooLarge what);
