// The codes that work on a whole set of volumes at once: x restores it, t
// tests it, l lists it. Each returns the run's exit status.
#pragma once

#include "options.h"

int ExtractSet(const Options& options);
int TestSet(const Options& options);
int ListSet(const Options& options);
