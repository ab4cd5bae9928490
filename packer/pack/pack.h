// The packing run: the script's files into a set of volumes.
#pragma once

#include "pack/pack_threads.h"

// Packs the script and gives the run locks up at the end.
void PackScript();
// Packs the script already read and checked with every file turned into
// its data first, and the volumes written only when check accepts the plan
// of that data (pack_threads.h); keeps the locks for a caller that goes on
// working on the volumes (and gives them up itself, see run_guard.h).
// False when check refused the plan: nothing is written then.
bool PackScriptPlannedFirst(const PlanCheck& check);
