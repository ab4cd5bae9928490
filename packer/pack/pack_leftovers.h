// What an earlier set of the same name leaves beside a new one. A packing
// run writes BASE.0 .. BASE.N; an earlier, longer set's BASE.N+1 and on (or
// its images, or its manifest) would stay, and a whole-set restore that
// follows the numbers would take them for part of the new set. They may also
// be a user's own files that happen to be named so. Before the first volume
// is written they are all moved aside under NAME~ (the simple backup name),
// so that nothing is deleted and the set's names then hold only this run's
// volumes, whole or cut.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

// Whether a file name (no directory) is one that MoveEarlierSetAside moves
// for the base's last component: BASE.N or BASE.N.img in any case, or the
// set's manifests BASE.sha256 and BASE.mtree.
bool IsEarlierSetName(std::string_view file_name, std::string_view base);

// Moves every such file of the base name's directory to NAME~ (replacing an
// older NAME~), with one warning line giving how many and the first. Ends
// the run with a message when one cannot be moved: nothing is written then.
void MoveEarlierSetAside(const Platform& platform, const std::string& base_name);
