// The packing driver: the run's items into a set of volumes.
#pragma once

#include "pack/item_producer.h"
#include "pack/pack_run.h"

// Packs the run's items: without -j a tosk child per item, with -j the
// in-process workers (pack_threads.h) produce each item's data, and the
// driver writes it into the volumes. Without check the locks are given up
// at the end. With check, every item is turned into its data first and the
// volumes are written only when check accepts the plan of that data; the
// locks are kept for a caller that goes on working on the volumes (and
// gives them up itself, see run_guard.h). False when check refused the
// plan: nothing is written then.
bool PackItems(PackRun& run, const PlanCheck* check = nullptr);
