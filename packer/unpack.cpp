// The unpacking run (to be written).
#include "unpack.h"

void UnpackVolume() {}
void MakeDirectories(const char*) {}
