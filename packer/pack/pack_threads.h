// The files compressed in-process on worker threads (kelvor c -j N): the
// producer of the -j road for the packing driver (pack.h), and the dry
// run's plan. The volumes come out byte for byte as the tosk road's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pack/item_producer.h"
#include "pack/pack_plan.h"
#include "pack/script.h"
#include "pack/worker_pool.h"

struct PackRun;

// The workers of a run that plans first: -j's, or one beside this thread.
int PlanWorkerCount(const PackRun& run);

// How far the workers read ahead of the writing: workers + 1 items, or the
// whole of the run's items, so that the plan of their data comes first.
enum class WorkerWindow { Moving, WholeScript };

// The producer of the -j road (item_producer.h): workers compress (or copy)
// the next files while the driver writes the finished ones in order. Each
// file is reported with the lines tosk prints for it, or with one line
// naming it when quiet. With WholeScript, Start needs the items read and
// checked already, turns every file into its data first and asks the check
// about the plan of that very data; data beyond what memory holds (16 files
// of the spill threshold) waits in one temporary file per worker. Failures
// end the run as the tosk road does, after the workers have stopped and
// every temporary file is removed.
std::unique_ptr<ItemProducer> MakeWorkerProducer(PackRun& run, WorkerWindow window);

// The plan of every item of the run, each file turned into its data as the
// run would (compressed, copied, or stored instead) and only counted, never
// kept nor written anywhere: the dry run's. False with failure set at the
// first item the run would stop at.
bool PlanScript(const PackRun& run, PackPlan& plan, PlanFailure& failure);
