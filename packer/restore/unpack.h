// The unpacking run: one volume's files restored below the current
// directory, or below the run's directory (-C DIR); the work file and the
// record of a split file's first part stay in the current directory.
#pragma once

#include "restore/restore_run.h"

void UnpackVolume(const RestoreRun& run);
