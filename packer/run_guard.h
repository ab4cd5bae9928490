// The run lock as the packing and unpacking runs take it: one run per
// directory, held for the rest of the process, a second run refused at once.
#pragma once

// Takes the lock in the current directory, or ends the run with a message
// naming the lock file and the cause.
void HoldRunLock();
// Gives the lock up at the end of a run that went through (a run that ends
// the process gives it up with its descriptors).
void ReleaseRunLock();
