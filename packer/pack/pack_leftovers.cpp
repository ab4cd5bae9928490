// Moving aside what an earlier set of the same name left; see
// pack_leftovers.h.
#include "pack/pack_leftovers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "format/ascii.h"
#include "format/code_page.h"
#include "format/names.h"
#include "messages.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/floppy_image.h"
#include "set/mtree.h"
#include "set/volume.h"
#include "set/volume_set.h"

namespace {

constexpr std::string_view MANIFEST_SUFFIX = ".sha256";
constexpr const char* BACKUP_SUFFIX = "~";

struct Search {
  std::string base;
  std::vector<std::string> found;
};

void CollectEarlierSetName(const char* entry, void* context) {
  auto& search = *static_cast<Search*>(context);
  if (IsEarlierSetName(entry, search.base)) search.found.emplace_back(entry);
}

// Volumes in the order of their numbers, then the rest by name, so that the
// warning names the first volume.
bool ComesFirst(const std::string& a, const std::string& b) {
  VolumeName va, vb;
  bool a_volume = ParseVolumeName(a, va, IMAGE_SUFFIXES) == VolumeNameForm::Volume;
  bool b_volume = ParseVolumeName(b, vb, IMAGE_SUFFIXES) == VolumeNameForm::Volume;
  if (a_volume != b_volume) return a_volume;
  if (a_volume && va.number != vb.number) return va.number < vb.number;
  return a < b;
}

}  // namespace

bool IsEarlierSetName(std::string_view file_name, std::string_view base) {
  if (base.empty()) return false;
  std::string manifest = std::string(base) + std::string(MANIFEST_SUFFIX);
  if (EqualIgnoringAsciiCase(file_name, manifest)) return true;
  if (EqualIgnoringAsciiCase(file_name, MtreePathFor(base))) return true;
  VolumeName name;
  return ParseVolumeName(file_name, name, IMAGE_SUFFIXES) == VolumeNameForm::Volume &&
         EqualIgnoringAsciiCase(name.base, base);
}

void MoveEarlierSetAside(const Platform& platform, const std::string& base_name) {
  std::string host_base = ResolveExistingName(CutAtFirstDot(base_name).c_str());
  std::string directory = host_base.substr(0, HostLastComponentStart(host_base));
  Search search;
  search.base = host_base.substr(directory.size());
  // A directory that cannot be listed holds nothing to move as far as this
  // run can tell; creating the first volume there fails with its own message.
  (void)platform.list_dir(WORKING_DIRECTORY, directory.empty() ? "." : directory.c_str(),
                          CollectEarlierSetName, &search);
  if (search.found.empty()) return;
  std::sort(search.found.begin(), search.found.end(), ComesFirst);
  for (const std::string& name : search.found) {
    std::string path = directory + name;
    std::string backup = path + BACKUP_SUFFIX;
    // A file that cannot be moved aside cannot be written over either.
    if (!RenameByDosName(path.c_str(), backup.c_str())) {
      PrintMessage(Message::CannotWrite, HostText{path.c_str()}, std::strerror(errno));
      EndRun(EXIT_FAILED);
    }
  }
  std::string first = directory + search.found.front();
  std::string reason =
      FormatText(ReasonText(Reason::MovedAside), std::to_string(search.found.size()).c_str());
  PrintDetail(first.c_str(), reason.c_str());
}
