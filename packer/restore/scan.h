// kelvor scan PATH...: finds every set below directories, beside named
// files and inside archives, reads each as t would (without checking the
// streams) and reports its volumes, what is missing or damaged and whether
// a manifest is there: text for people, --json for scripts. Nothing is
// written but the private copies an archive's members are read from.
#pragma once

#include "restore/restore_run.h"

int ScanSets(const RestoreRun& settings);
