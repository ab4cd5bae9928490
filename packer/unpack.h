// The unpacking run: one volume's files restored below the current directory.
#pragma once

void UnpackVolume();
