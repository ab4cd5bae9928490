// Finding and checking the sets below the paths given; see scan.h.
#include "restore/scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "format/ascii.h"
#include "format/code_page.h"
#include "format/names.h"
#include "format/volume_name.h"
#include "messages.h"
#include "platform/dos_names.h"
#include "platform/exit_status.h"
#include "platform/platform.h"
#include "restore/archive_set.h"
#include "restore/json_writer.h"
#include "restore/set_reader.h"
#include "restore/whole_set.h"
#include "set/manifest.h"
#include "set/volume_set.h"

namespace {

// Directories below a path given are looked through this deep.
constexpr int SCAN_DEPTH_MAX = 16;

// A problem: the host path it concerns, and what, as console text.
struct Problem {
  std::string where;
  std::string what;
};

// What is known of one set. ScanGroup fills it, with ScanVisitor adding the files and faults of
// the walk, and the two printers only read it.
struct FoundSet {
  std::string shown;  // the base path, as messages show it
  // True when the volume names carry one of IMAGE_SUFFIXES.
  bool images = false;
  std::vector<std::string> volumes;
  std::vector<std::string> missing;
  std::vector<Problem> problems;
  std::int64_t files = 0;
  bool manifest = false;

  // A missing volume outranks all else: a set with a gap and ten faults is incomplete, not
  // damaged.
  Reason State() const {
    if (!missing.empty()) return Reason::ScanIncomplete;
    return problems.empty() ? Reason::ScanWhole : Reason::ScanDamaged;
  }
};

// Counts the files read whole and keeps the problems, printing nothing.
class ScanVisitor : public SetVisitor {
 public:
  // Keeps a reference, so the FoundSet must outlive the walk.
  explicit ScanVisitor(FoundSet& found) : found_(found) {}
  bool BeginFile(const SetFile&) override { return true; }
  bool FileData(const SetFile&, const unsigned char*, std::size_t) override { return true; }
  bool EndFile(const SetFile&) override {
    ++found_.files;
    return true;
  }
  void DropFile(const SetFile&) override {}
  void Fault(const SetFault& fault) override {
    // A negative offset means the fault has no place inside the volume, and the reason then stands
    // alone.
    std::string place = fault.offset < 0 ? "" : FaultPlace(fault) + " : ";
    found_.problems.push_back(
        {ShownArchivePath(fault.volume), ShownArchivePath(place + fault.reason)});
  }

 private:
  FoundSet& found_;
};

// The volumes in one directory that share a GroupKey.
struct Group {
  std::string first_name;  // the lowest numbered volume's file name
  std::uint32_t first_number = 0;
  std::vector<std::string> names;
};

// Takes the paths one at a time through ScanPath and gathers the results in sets and unreadable,
// which ScanSets reads once all are done.
class Scanner {
 public:
  explicit Scanner(const Platform& platform) : platform(platform) {}

  const Platform& platform;
  std::vector<FoundSet> sets;
  // Paths that gave no set to judge. Any of them fails the run, even when every set found is
  // whole.
  int unreadable = 0;

  void ScanPath(const std::string& path) {
    FileInfo info;
    if (!platform.stat_at(WORKING_DIRECTORY, path.c_str(), &info, Links::Followed)) {
      ReportProblem(path, ErrorText(platform.last_error()));
      ++unreadable;
      return;
    }
    if (info.kind == FileKind::Directory) {
      ScanDirectory(path, 0, "");
      return;
    }
    // "a/X" has its last component at 2, giving directory "a"; "/X" has it at 1, where the cut
    // would leave nothing, so "/" is put in; a bare "X" leaves the directory empty, read as "."
    // below.
    std::size_t start = HostLastComponentStart(path);
    std::string directory = start == 0 ? "" : path.substr(0, start - 1);
    if (start == 1) directory = "/";
    std::string name = path.substr(start);
    // Tried before the volume name. A file that has an archive's suffix but is not an archive
    // comes back false and may still be a volume.
    if (ScanArchive(path)) return;
    VolumeName volume;
    if (ParseVolumeName(name, volume, IMAGE_SUFFIXES) == VolumeNameForm::Volume) {
      // One volume stands for its whole set: its directory is listed again, and the key passes
      // over every other set there.
      ScanDirectory(directory.empty() ? "." : directory, SCAN_DEPTH_MAX, GroupKey(volume));
      return;
    }
    ReportProblem(path, ReasonText(Reason::SetNotVolume));
    ++unreadable;
  }

 private:
  // The line feed keeps base and suffix apart: "ab" with "c" and "a" with "bc" differ. It also
  // means a key is never empty, which leaves "" free to mean every set. Lower case brings together
  // names that differ only in case.
  static std::string GroupKey(const VolumeName& volume) {
    return AsciiLowerCase(volume.base) + "\n" + AsciiLowerCase(volume.suffix);
  }

  // Archives found by their names: their members are read from private
  // copies. True when path was one (read or reported).
  bool ScanArchive(const std::string& path) {
    if (!HasArchiveSuffix(path)) return false;
    // Owns the private copies, so it must live until the directories below have been scanned. The
    // sets found keep only strings and outlast it.
    ArchiveSet archive;
    bool not_archive = false;
    if (!archive.Unpack(path, &not_archive)) {
      if (not_archive) return false;
      ++unreadable;
      return true;
    }
    // Starting at the greatest depth keeps the scan from going into subdirectories.
    for (const std::string& directory : archive.Directories()) {
      ScanDirectory(directory, SCAN_DEPTH_MAX, "");
    }
    return true;
  }

  // The callback for list_dir. context is the caller's vector of names, and each name is copied
  // into it.
  static void Collect(const char* name, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(name);
  }

  // only: a group key, to scan that set alone; "" for every one.
  void ScanDirectory(const std::string& directory, int depth, const std::string& only) {
    std::vector<std::string> names;
    if (!platform.list_dir(WORKING_DIRECTORY, directory.c_str(), Collect, &names)) {
      ReportProblem(directory, ErrorText(platform.last_error()));
      ++unreadable;
      return;
    }
    // The listing's order is not relied on: sorted, the same directory is always scanned and
    // reported in the same order.
    std::sort(names.begin(), names.end());
    // For a volume typed without a directory the prefix is empty, so its paths read as typed; a
    // "." given as a directory yields "./". The root already ends in a slash and gets no second
    // one.
    std::string prefix = directory == "." && !only.empty() ? ""
                         : directory == "/"                ? directory
                                                           : directory + "/";
    std::map<std::string, Group> groups;
    for (const std::string& name : names) {
      std::string path = prefix + name;
      FileInfo info;
      // Links are not followed below a path given.
      if (!platform.stat_at(WORKING_DIRECTORY, path.c_str(), &info, Links::NotFollowed)) continue;
      if (info.kind == FileKind::Directory) {
        // A path given is depth 0, so directories down to 16 levels below it are listed and deeper
        // ones are passed over silently.
        if (depth < SCAN_DEPTH_MAX && only.empty()) ScanDirectory(path, depth + 1, "");
        continue;
      }
      // Links end here too, since they were not followed, as do pipes and devices.
      if (info.kind != FileKind::Regular) continue;
      VolumeName volume;
      if (ParseVolumeName(name, volume, IMAGE_SUFFIXES) == VolumeNameForm::Volume) {
        std::string key = GroupKey(volume);
        if (!only.empty() && key != only) continue;
        auto [it, added] = groups.try_emplace(key);
        Group& group = it->second;
        // added must be tested: a new group's first_number is 0, which no number is below, so a
        // group would otherwise never get its first_name. Of two names with the same number, the
        // first in sorted order stays.
        if (added || volume.number < group.first_number) {
          group.first_name = name;
          group.first_number = volume.number;
        }
        group.names.push_back(path);
      } else if (only.empty() && HasArchiveSuffix(name)) {
        ScanArchive(path);
      }
    }
    // Only now is each group complete, with its lowest volume known.
    for (auto& [key, group] : groups) ScanGroup(prefix, group);
  }

  // Adds exactly one FoundSet on each way out: no volume 0, a set that cannot be put together, or
  // a set walked to its end.
  void ScanGroup(const std::string& prefix, const Group& group) {
    FoundSet found;
    VolumeName first;
    // The result needs no check: this name parsed as a volume with the same suffixes when it was
    // grouped.
    ParseVolumeName(group.first_name, first, IMAGE_SUFFIXES);
    found.images = !first.suffix.empty();
    found.shown = ShownArchivePath(prefix + first.base);
    VolumeSet set;
    SetError error;
    if (group.first_number != 0) {
      // No volume 0: the volumes are named, the walk has nothing to begin with.
      for (const std::string& name : group.names) found.volumes.push_back(ShownArchivePath(name));
      std::sort(found.volumes.begin(), found.volumes.end());
      // Only volume 0 is named as missing here; gaps among the later numbers are not looked for,
      // and the file count stays 0.
      found.missing.push_back(ShownArchivePath(prefix + VolumeFileName(first, 0)));
      found.manifest = HasManifest(prefix + first.base);
      sets.push_back(found);
      return;
    }
    if (!FindVolumeSet({prefix + group.first_name}, set, error, IMAGE_SUFFIXES, false)) {
      found.problems.push_back({ShownArchivePath(error.name), ReasonText(Reason::SetNotVolume)});
      sets.push_back(found);
      return;
    }
    for (const SetVolume& volume : set.volumes()) {
      found.volumes.push_back(ShownArchivePath(volume.path));
    }
    // After(n) tells of volume n + 1. With volumes 0, 1 and 3, last is 3 and n runs from 0 to 2;
    // After(1) is Missing, so volume 2 is named. A set of one volume skips the loop.
    std::uint32_t last = set.volumes().back().number;
    for (std::uint32_t n = 0; n < last; ++n) {
      if (set.After(n).kind == NextKind::Missing) {
        found.missing.push_back(ShownArchivePath(set.PathOf(n + 1)));
      }
    }
    ScanVisitor visitor(found);
    std::size_t faults_before = found.problems.size();
    // The count returned is not needed, as each fault reaches found through the visitor.
    WalkSet(platform, set, visitor, {true, false});
    // A set whose last entry continues lacks the volume after its last.
    if (found.missing.empty() && found.problems.size() > faults_before &&
        set.After(last).kind == NextKind::EndOfSet) {
      // With volumes 0 to 2, this is the path of volume 3. A fault that names it turns the set
      // from damaged to incomplete, and the fault stays among the problems. The comparison works
      // because the visitor also stores its paths through ShownArchivePath.
      std::string next = ShownArchivePath(set.PathOf(last + 1));
      for (const Problem& problem : found.problems) {
        if (problem.where == next) {
          found.missing.push_back(next);
          break;
        }
      }
    }
    found.manifest = HasManifest(set.BasePath());
    sets.push_back(found);
  }

  // Tells only that a regular file, or a link to one, has the manifest's name; its contents are
  // not read.
  bool HasManifest(const std::string& base_path) const {
    FileInfo info;
    std::string path = ResolveExistingName(ManifestPathFor(base_path).c_str());
    return platform.stat_at(WORKING_DIRECTORY, path.c_str(), &info, Links::Followed) &&
           info.kind == FileKind::Regular;
  }
};

void PrintText(const std::vector<FoundSet>& sets, const Platform& platform) {
  std::string text;
  for (const FoundSet& set : sets) {
    text += HostToConsole(set.shown.c_str()) + ": " + ReasonText(set.State()) + ", " +
            FormatText(ReasonText(Reason::ScanCounts), std::to_string(set.volumes.size()).c_str(),
                       std::to_string(set.files).c_str()) +
            ", " + ReasonText(set.manifest ? Reason::ScanManifest : Reason::ScanNoManifest) + "\n";
    for (const std::string& volume : set.volumes) {
      text += "  " + HostToConsole(volume.c_str()) + "\n";
    }
    for (const std::string& missing : set.missing) {
      text += "  " + HostToConsole(missing.c_str()) + ": " + ReasonText(Reason::ScanMissing) + "\n";
    }
    for (const Problem& problem : set.problems) {
      // The path is converted for the console but the reason is not, since it is console text
      // already. PrintJson does the reverse.
      text += "  " + HostToConsole(problem.where.c_str()) + ": " + problem.what + "\n";
    }
  }
  if (sets.empty()) text = std::string(ReasonText(Reason::ScanNoSet)) + "\n";
  platform.print(text.data(), text.size());
}

// Fixed words, so that scripts do not depend on the wording of the messages. The default case is
// ScanDamaged, the one other value State returns.
const char* StateKey(const FoundSet& set) {
  switch (set.State()) {
    case Reason::ScanWhole:
      return "whole";
    case Reason::ScanIncomplete:
      return "incomplete";
    default:
      return "damaged";
  }
}

void PrintJson(const std::vector<FoundSet>& sets, const Platform& platform) {
  JsonArrayWriter json;
  for (const FoundSet& set : sets) {
    json.BeginObject();
    json.String("set", set.shown);
    json.String("state", StateKey(set));
    json.Bool("images", set.images);
    json.StringList("volumes", set.volumes);
    json.StringList("missing", set.missing);
    json.Number("files", set.files);
    json.Bool("manifest", set.manifest);
    // Reasons in UTF-8, as JSON text is.
    std::vector<std::string> problems;
    for (const Problem& problem : set.problems) {
      problems.push_back(problem.where + ": " +
                         Cp437ToUtf8(problem.what.data(), problem.what.size()));
    }
    json.StringList("problems", problems);
    json.EndObject();
  }
  json.Finish();
  std::string text = json.Take();
  platform.print_bytes(text.data(), text.size());
}

}  // namespace

// A path that cannot be read does not stop the ones after it; it is counted and decides the exit
// status at the end.
int ScanSets(const RestoreRun& settings) {
  Scanner scanner(settings.platform);
  for (const std::string& path : settings.volumes) scanner.ScanPath(WithSlashes(path));
  // The shown name leaves out the suffix, so an image set and a plain set with one base compare
  // equal; the stable sort keeps them in the order found.
  std::stable_sort(scanner.sets.begin(), scanner.sets.end(),
                   [](const FoundSet& a, const FoundSet& b) { return a.shown < b.shown; });
  if (settings.json) {
    PrintJson(scanner.sets, settings.platform);
  } else {
    PrintText(scanner.sets, settings.platform);
  }
  // True for an empty list as well: a run that finds no set and meets nothing unreadable ends with
  // EXIT_DONE.
  bool all_whole = std::all_of(scanner.sets.begin(), scanner.sets.end(), [](const FoundSet& set) {
    return set.State() == Reason::ScanWhole;
  });
  return all_whole && scanner.unreadable == 0 ? EXIT_DONE : EXIT_FAILED;
}
