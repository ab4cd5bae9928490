// What an earlier set of the same name leaves beside a new one. A packing
// run replaces BASE.0 .. BASE.N; an earlier, longer set's BASE.N+1 and on
// would stay, and a whole-set restore that follows the numbers would take
// them for part of the new set and restore their old files over the new
// ones. Likewise an earlier run's BASE.sha256 would be checked against the
// new set. A run that went through removes them, naming each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Removes every file of the directory of base_name that names a volume of
// this set (ignoring case) numbered beyond last_number, with the given
// suffix ("" for volumes, ".img" for images). Ends the run with a message
// when one cannot be removed.
void RemoveLeftoverVolumes(const std::string& base_name, std::int32_t last_number,
                           std::string_view suffix);

// Removes BASE.sha256 of an earlier run, for a run that writes none.
void RemoveLeftoverManifest(const std::string& base_name);
