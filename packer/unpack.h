// The unpacking run: one volume's files restored below the current directory.
#pragma once

void UnpackVolume();
// Creates every directory on the path of a stored name.
void MakeDirectories(const char* name);
