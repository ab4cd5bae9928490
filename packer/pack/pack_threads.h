// The packing run with the files compressed in-process on worker threads
// (kelvor c -j N). Workers compress (or copy) the next files of the script
// while this thread writes the finished ones into the volumes in script
// order, through the same split rule and entry writer as the run that
// starts one tosk per file, so the volumes are byte for byte the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pack/pack_plan.h"
#include "pack/script.h"

// A stream whose source is larger than this goes to a temporary file
// rather than memory, so that memory stays bounded whatever the file sizes.
constexpr long long SPILL_THRESHOLD = 4LL << 20;

// The threshold of this run: SPILL_THRESHOLD, or a smaller positive number
// of bytes from the environment variable KELVOR_SPILL_BYTES, which lets
// tests reach the temporaries with small files (it never raises the bound).
long long SpillThreshold();

// More workers than this would only hold more files in memory.
constexpr int MAX_WORKERS = 64;

// The number of workers for -j N: N itself (at most MAX_WORKERS), or one
// per core for 0.
int WorkerCount(int requested);

// Packs the script named by the command line on workers threads (at least
// one). Each file is reported with the lines tosk prints for it, or with
// one line naming it when quiet. At most workers + 1 files are in flight.
// Failures end the run as the one-process-per-file run does, after the
// workers have stopped and every temporary file is removed.
void PackScriptOnThreads(int workers, bool quiet);

// The workers of a run that plans first: -j's, or one beside this thread.
int PlanWorkerCount();

// The plan of every item of script, each file turned into its data as the
// run would (compressed, copied, or stored instead) and only counted, never
// kept nor written anywhere: the dry run's. False with failure set at the
// first item the run would stop at.
bool PlanScript(const Script& script, std::int32_t capacity, PackPlan& plan, PlanFailure& failure);

// Whether the volumes of a plan may be written.
using PlanCheck = std::function<bool(const PackPlan& plan)>;

// Packs the script already read and checked (ReadScript,
// RefuseBadScriptItems) as PackScriptOnThreads does, but turns every file
// into its data before anything is written: the plan of that very data goes
// to check first, and the volumes are written from it only when check
// returns true, so they come out exactly as planned. Returns check's answer.
// Data beyond what memory holds (16 files of the spill threshold) waits in
// one temporary file per worker.
bool PackScriptOnThreadsPlannedFirst(int workers, bool quiet, const PlanCheck& check);

// Removes the temporaries a killed run (SIGKILL, a power cut) left in the
// current directory, whose lock this run holds, so no live run owns them:
// files named as this program names them and holding its mark at their
// start, nothing else. One line tells how many went.
void RemoveKilledRunTemporaries();
