// The codes that work on a whole set of volumes at once: x restores it below
// a directory, t tests it writing nothing, l lists it. Each returns the
// run's exit status: EXIT_DONE when the set is whole, EXIT_FAILED otherwise.
#pragma once

#include "restore/restore_run.h"

int ExtractSet(const RestoreRun& run);
int TestSet(const RestoreRun& run);
int ListSet(const RestoreRun& run);
