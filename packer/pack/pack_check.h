// The check of a whole script before its first volume is written: every
// item must name a regular file that packing can read and unpacking can
// restore under a name of its own, and no item may be a file this run
// writes (one of its volumes, or the work file). All problems are found in
// one pass, so the user mends the script once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/item_problem.h"
#include "pack/pack_run.h"
#include "pack/script.h"

// Checks every item of the run's items for its volumes base_name.0, base_name.1, ... Costs one
// stat per item, a listing of the volumes' directory, and a stat per volume found. Items packed as
// listed whose result may surprise (a name that restores as other characters, an item a zero byte
// cut short) go to warnings.
// totals gets the items and the bytes of the files they name.
std::vector<ItemProblem> CheckScriptItems(const PackRun& run, std::vector<ItemProblem>& warnings,
                                          ScriptTotals& totals);

// CheckScriptItems of the run; prints a warning line for each warning, and when
// anything is wrong, the refusal, one detail line per problem, and ends the
// run before anything is written. With --from, the tree's own problems
// (tree_source.h) are listed first, and --write-script's script is written
// once all is found fit. The run keeps the totals for its summary.
void RefuseBadScriptItems(PackRun& run);
