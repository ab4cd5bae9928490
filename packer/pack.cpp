// The packing run (to be written).
#include "pack.h"

void PackScript() {}
