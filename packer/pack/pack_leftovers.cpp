// Removing what an earlier set of the same name left; see pack_leftovers.h.
#include "pack/pack_leftovers.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "set/manifest.h"
#include "set/mtree.h"
#include "messages.h"
#include "format/names.h"
#include "platform/platform.h"
#include "set/volume.h"
#include "set/volume_set.h"

namespace {

struct Search {
  VolumeName set;  // base and suffix of the volumes this run wrote
  std::uint32_t last = 0;
  std::array<std::string_view, 1> suffixes;
  std::vector<std::pair<std::uint32_t, std::string>> found;  // number, file name
};

void KeepLaterVolume(const char* entry, void* context) {
  auto& search = *static_cast<Search*>(context);
  VolumeName name;
  // Without a suffix to set aside, "BASE.3.img" has no number and is no volume.
  std::span<const std::string_view> suffixes;
  if (!search.set.suffix.empty()) suffixes = search.suffixes;
  if (ParseVolumeName(entry, name, suffixes) != VolumeNameForm::Volume) return;
  if (!SameSet(name, search.set) || name.number <= search.last) return;
  search.found.emplace_back(name.number, entry);
}

void RemoveLeftover(const std::string& path) {
  if (platform.remove_file(path.c_str())) {
    PrintDetail(path.c_str(), ReasonText(Reason::LeftFromEarlierSet));
    return;
  }
  // Left in place it would be restored as part of the new set.
  PrintDetail(path.c_str(),
              FormatText(ReasonText(Reason::CannotRemove), std::strerror(errno)).c_str());
  EndRun(EXIT_FAILED);
}

}  // namespace

void RemoveLeftoverVolumes(const std::string& base_name, std::int32_t last_number,
                           std::string_view suffix) {
  std::string first = NumberedVolumeName(base_name, 0) + std::string(suffix);
  std::size_t slash = first.rfind('/');
  std::string directory = slash == std::string::npos ? "" : first.substr(0, slash + 1);
  Search search;
  search.suffixes = {suffix};
  search.set.suffix = std::string(suffix);
  if (ParseVolumeName(first.substr(directory.size()), search.set, search.suffixes) !=
      VolumeNameForm::Volume) {
    return;
  }
  search.last = static_cast<std::uint32_t>(last_number < 0 ? 0 : last_number);
  // A directory that cannot be listed holds nothing the new set could be
  // confused with as far as this run can tell; its volumes were written.
  (void)platform.list_directory(directory.empty() ? "." : directory.c_str(), KeepLaterVolume,
                                &search);
  std::sort(search.found.begin(), search.found.end());
  for (const auto& [number, file_name] : search.found) RemoveLeftover(directory + file_name);
}

void RemoveLeftoverManifest(const std::string& base_name) {
  std::string base = CutAtFirstDot(base_name);
  for (const std::string& path : {ManifestPathFor(base), MtreePathFor(base)}) {
    struct stat st;
    if (platform.stat_path(path.c_str(), &st) && S_ISREG(st.st_mode)) RemoveLeftover(path);
  }
}
