// The packing run: the script's files into a set of volumes.
#pragma once

// Packs the script and gives the run locks up at the end.
void PackScript();
// The same, keeping the locks for a caller that goes on working on the
// volumes (and gives them up itself, see run_guard.h).
void PackScriptKeepingLocks();
