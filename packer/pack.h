// The packing run: the script's files into a set of volumes.
#pragma once

void PackScript();
