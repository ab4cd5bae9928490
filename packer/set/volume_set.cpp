// Finding a set's volumes: naming by number, one listing of the directory
// for a followed set, and the checks on volumes named one by one.
#include "set/volume_set.h"

#include <algorithm>
#include <map>

#include "format/ascii.h"
#include "format/names.h"
#include "platform/dos_names.h"
#include "platform/platform.h"

namespace {

// Splits a path after its last "/": the directory keeps that "/".
void SplitPath(const std::string& path, std::string& directory, std::string& file_name) {
  directory = HostDirectoryPart(path);
  file_name = HostLastComponent(path);
}

std::optional<SetError> NameProblem(VolumeNameForm form, const std::string& argument) {
  switch (form) {
    case VolumeNameForm::Volume:
      return std::nullopt;
    case VolumeNameForm::NoNumber:
      return SetError{SetProblem::NotAVolumeName, argument, "", 0};
    case VolumeNameForm::LeadingZero:
      return SetError{SetProblem::LeadingZero, argument, "", 0};
    case VolumeNameForm::NumberTooLarge:
      return SetError{SetProblem::NumberTooLarge, argument, "", 0};
  }
  return std::nullopt;
}

// One number's file in a directory listing. Of several that are the same
// name ignoring case, the one spelt as the user spelt the set wins; without
// it the choice would be a guess, so it is refused.
struct Candidate {
  std::string file_name;
  VolumeName name;
  bool exact = false;
  std::string rival;  // another file for the same number, when no exact one decides
};

struct Listing {
  VolumeName wanted;  // base and suffix as the user spelt them
  std::span<const std::string_view> suffixes;
  std::map<std::uint32_t, Candidate> found;
};

void VisitEntry(const char* entry, void* context) {
  auto& listing = *static_cast<Listing*>(context);
  VolumeName name;
  if (ParseVolumeName(entry, name, listing.suffixes) != VolumeNameForm::Volume) return;
  if (!SameSet(name, listing.wanted)) return;
  bool exact = entry == VolumeFileName(listing.wanted, name.number);
  auto [it, inserted] = listing.found.try_emplace(name.number);
  Candidate& candidate = it->second;
  if (inserted || (exact && !candidate.exact)) {
    if (!inserted) candidate.rival.clear();
    candidate.file_name = entry;
    candidate.name = name;
    candidate.exact = exact;
  } else if (!candidate.exact && candidate.rival.empty()) {
    candidate.rival = entry;
  }
}

// "FIRST .. LAST", or FIRST alone when they are one.
std::string RangeText(const std::string& first, const std::string& last) {
  return first == last ? first : first + " .. " + last;
}

}  // namespace

NextVolume VolumeSet::After(std::uint32_t number) const {
  std::uint32_t next = number + 1;
  auto it = std::lower_bound(volumes_.begin(), volumes_.end(), next,
                             [](const SetVolume& v, std::uint32_t n) { return v.number < n; });
  if (it == volumes_.end()) return {NextKind::EndOfSet, {}};
  if (it->number == next) return {NextKind::Found, *it};
  return {NextKind::Missing, {next, PathOf(next)}};
}

std::optional<SetVolume> VolumeSet::FirstGap() const {
  for (std::size_t i = 0; i < volumes_.size(); ++i) {
    if (volumes_[i].number != i) {
      auto missing = static_cast<std::uint32_t>(i);
      return SetVolume{missing, PathOf(missing)};
    }
  }
  return std::nullopt;
}

std::string VolumeSet::PathOf(std::uint32_t number) const {
  // The nearest volume at or below the number; below the first one found
  // (a set read without its first volume), named like that first one.
  if (volumes_.empty()) return "";
  auto it = std::upper_bound(volumes_.begin(), volumes_.end(), number,
                             [](std::uint32_t n, const SetVolume& v) { return n < v.number; });
  if (it != volumes_.begin()) --it;
  if (it->number == number) return it->path;
  const Placement& near = placements_[static_cast<std::size_t>(it - volumes_.begin())];
  return near.directory + VolumeFileName(near.name, number);
}

std::string VolumeSet::Range() const {
  if (volumes_.empty()) return "";
  return RangeText(volumes_.front().path, volumes_.back().path);
}

std::string VolumeSet::BasePath() const {
  if (placements_.empty()) return "";
  return placements_.front().directory + placements_.front().name.base;
}

namespace {

struct Member {
  SetVolume volume;
  VolumeSet::Placement placement;
  std::size_t argument = 0;  // of a volume named on the command line
};

// The first volume, or the base name alone: every BASE.N beside it, from
// one listing of the directory (not one look-up per volume, which costs a
// scan each where the case differs).
bool FollowSet(const Platform& platform, const std::string& argument,
               std::span<const std::string_view> suffixes, bool without_first,
               std::vector<Member>& members, SetError& error) {
  std::string typed_directory, typed_name;
  SplitPath(WithSlashes(argument), typed_directory, typed_name);
  if (typed_name.empty()) {
    error = {SetProblem::NotAVolumeName, argument, "", 0};
    return false;
  }
  Listing listing;
  listing.suffixes = suffixes;
  VolumeNameForm form = ParseVolumeName(typed_name, listing.wanted, suffixes);
  if (form == VolumeNameForm::NoNumber) {
    listing.wanted = {typed_name, 0, ""};
  } else if (auto problem = NameProblem(form, argument)) {
    error = *problem;
    return false;
  }
  // Any volume names its set: a later one given alone finds its siblings
  // by their numbered names, as the first one does.
  listing.wanted.number = 0;
  std::string directory =
      typed_directory.empty() ? "" : ResolveExistingName(typed_directory.c_str());
  const char* listed_path = directory.empty() ? "." : directory.c_str();
  // A directory that is not there holds no volume 0: reported as such below.
  if (!platform.list_dir(WORKING_DIRECTORY, listed_path, VisitEntry, &listing)) {
    const Error cause = platform.last_error();
    if (!cause.Is(ErrorKind::NotFound) && !cause.Is(ErrorKind::NotDirectory)) {
      error = {SetProblem::CannotList, listed_path, "", cause};
      return false;
    }
  }
  // The base name alone, with no plain volume beside it: the set of floppy
  // images of that base ("DISKS" finds DISKS.0.img), when one suffix alone
  // has volumes.
  if (form == VolumeNameForm::NoNumber && listing.found.empty()) {
    for (std::string_view suffix : suffixes) {
      Listing images;
      images.suffixes = suffixes;
      images.wanted = {typed_name, 0, std::string(suffix)};
      if (!platform.list_dir(WORKING_DIRECTORY, listed_path, VisitEntry, &images)) break;
      if (images.found.empty()) continue;
      if (!listing.found.empty()) {
        error = {SetProblem::Ambiguous, argument,
                 directory + listing.found.begin()->second.file_name, 0};
        return false;
      }
      listing = std::move(images);
    }
  }
  for (auto& [number, candidate] : listing.found) {
    if (!candidate.rival.empty()) {
      error = {SetProblem::Ambiguous, directory + candidate.file_name, directory + candidate.rival,
               0};
      return false;
    }
    members.push_back({{number, directory + candidate.file_name}, {directory, candidate.name}});
  }
  // A file of another name with no numbered volume beside it (an image
  // copied as FOO.BIN): read as the set's one volume, as d reads it.
  FileInfo info;
  if (members.empty() && form == VolumeNameForm::NoNumber &&
      platform.stat_at(WORKING_DIRECTORY, (directory + typed_name).c_str(), &info,
                       Links::Followed) &&
      info.kind == FileKind::Regular) {
    members.push_back({{0, directory + typed_name}, {directory, listing.wanted}});
    return true;
  }
  if (members.empty() || (members.front().volume.number != 0 && !without_first)) {
    // Named as the user spelt the set, so that the message shows what was looked for.
    error = {SetProblem::FirstMissing, directory + VolumeFileName(listing.wanted, 0), "", 0};
    if (!members.empty()) {
      error.other = RangeText(members.front().volume.path, members.back().volume.path);
    }
    return false;
  }
  return true;
}

// Volumes named one by one, each found ignoring case where it is, then put
// in the order of their numbers.
bool NameSet(const std::vector<std::string>& arguments, std::span<const std::string_view> suffixes,
             bool without_first, std::vector<Member>& members, SetError& error) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string path = ResolveExistingName(WithSlashes(arguments[i]).c_str());
    std::string directory, file_name;
    SplitPath(path, directory, file_name);
    VolumeName name;
    VolumeNameForm form = ParseVolumeName(file_name, name, suffixes);
    if (auto problem = NameProblem(form, arguments[i])) {
      error = *problem;
      return false;
    }
    if (!members.empty() && !SameSet(name, members.front().placement.name)) {
      error = {SetProblem::MixedBases, arguments[i], arguments[0], 0};
      return false;
    }
    members.push_back({{name.number, path}, {directory, name}, i});
  }
  // Stable, so that of two arguments for one number the earlier comes first.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return a.volume.number < b.volume.number;
  });
  for (std::size_t i = 1; i < members.size(); ++i) {
    if (members[i].volume.number == members[i - 1].volume.number) {
      error = {SetProblem::Duplicate, arguments[members[i].argument],
               arguments[members[i - 1].argument], 0};
      return false;
    }
  }
  if (members.front().volume.number != 0 && !without_first) {
    const VolumeSet::Placement& lowest = members.front().placement;
    error = {SetProblem::FirstMissing, lowest.directory + VolumeFileName(lowest.name, 0), "", 0};
    error.other = RangeText(members.front().volume.path, members.back().volume.path);
    return false;
  }
  return true;
}

}  // namespace

bool FindVolumeSet(const Platform& platform, const std::vector<std::string>& arguments,
                   VolumeSet& set, SetError& error, std::span<const std::string_view> suffixes,
                   bool without_first) {
  set = VolumeSet();
  std::vector<Member> members;
  if (arguments.empty()) {
    error = {SetProblem::NotAVolumeName, "", "", 0};
    return false;
  }
  bool found = arguments.size() == 1
                   ? FollowSet(platform, arguments[0], suffixes, without_first, members, error)
                   : NameSet(arguments, suffixes, without_first, members, error);
  if (!found) return false;
  for (Member& m : members) {
    set.volumes_.push_back(std::move(m.volume));
    set.placements_.push_back(std::move(m.placement));
  }
  return true;
}

bool FindVolumeSet(const std::vector<std::string>& arguments, VolumeSet& set, SetError& error,
                   std::span<const std::string_view> suffixes, bool without_first) {
  return FindVolumeSet(platform, arguments, set, error, suffixes, without_first);
}
