// Unpacking a set's members out of an archive into a private directory;
// see archive_set.h. libarchive reads a descriptor kelvor opened; every
// file is made here through the platform table, relative to the private
// directory, under a name checked to be one component.
#include "restore/archive_set.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "format/ascii.h"
#include "format/names.h"
#include "format/volume_name.h"
#include "messages.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/archive_reader.h"
#include "set/bounded_copy.h"
#include "set/manifest.h"
#include "set/mtree.h"

namespace {

constexpr std::size_t COPY_CHUNK = 64 * 1024;
constexpr int DIRECTORY_TRIES = 1000;
constexpr std::string_view ARCHIVE_SUFFIXES[] = {".zip",     ".imz",    ".7z",   ".tar",
                                                 ".tgz",     ".tbz",    ".txz",  ".tar.gz",
                                                 ".tar.bz2", ".tar.xz", ".cpio", ".iso"};
constexpr std::string_view MANIFEST_END = ".sha256";
constexpr std::string_view MTREE_END = ".mtree";

// The one open archive's directory and the archive's name, for messages.
struct Shown {
  std::string directory;  // ends in "/"
  std::string archive;
  const std::vector<std::string>* groups = nullptr;
};
Shown shown;

// Splits a member's path ("/" or "\" between parts) into its directory and
// its name; false when it reaches outside the archive (absolute, a drive,
// a ".." part) or names nothing.
bool SplitMemberPath(const std::string& path, std::string& directory, std::string& name) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.empty() || p[0] == '/' || (p.size() >= 2 && p[1] == ':')) return false;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return false;
  name = parts.back();
  parts.pop_back();
  directory.clear();
  for (const std::string& part : parts) directory += part + "/";
  return true;
}

// Whether a member can belong to a set: a volume, an image of one, the
// manifest or the mtree listing.
bool BelongsToSet(const std::string& name) {
  VolumeName volume;
  if (ParseVolumeName(name, volume, IMAGE_SUFFIXES) == VolumeNameForm::Volume) return true;
  return EndsWithIgnoringAsciiCase(name, MANIFEST_END) ||
         EndsWithIgnoringAsciiCase(name, MTREE_END);
}

void Warn(const std::string& archive, const std::string& member, const char* why) {
  ReportProblem(archive, HostToConsole(member.c_str()) + " : " + why);
}

}  // namespace

bool HasArchiveSuffix(const std::string& path) {
  for (std::string_view suffix : ARCHIVE_SUFFIXES) {
    if (EndsWithIgnoringAsciiCase(path, suffix)) return true;
  }
  return false;
}

ArchiveSet::~ArchiveSet() {
  Remove();
}

void ArchiveSet::Remove() {
  if (directory_.empty()) return;
  // Files first, then their directories, the last made first.
  std::size_t file = slots_.size();
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    std::string path = directory_ + "/" + *it;
    if (!it->empty() && it->back() == '/') {
      platform.unlink_at(WORKING_DIRECTORY, path.c_str(), true);
    } else {
      RemoveRemovedOnStop(path.c_str(), slots_[--file]);
    }
  }
  slots_.clear();
  platform.unlink_at(WORKING_DIRECTORY, directory_.c_str(), true);
  directory_.clear();
  made_.clear();
  if (shown.groups == &group_dirs_) shown = {};
}

bool ArchiveSet::Open(std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return true;
  // A volume of a set of zipped images ("DISKS.0.imz"): each is read as the
  // volume it holds, and the set followed.
  VolumeName named;
  if (ParseVolumeName(LastComponent(arguments.front()), named, IMAGE_SUFFIXES) ==
      VolumeNameForm::Volume) {
    return true;
  }
  bool not_archive = false;
  if (!Unpack(arguments.front(), &not_archive)) return not_archive;
  const std::string argument = arguments.front();

  // The set: the one volume 0 among the members.
  std::vector<std::string> firsts;
  for (const std::string& made : made_) {
    std::size_t slash = made.find('/');
    if (slash == std::string::npos || slash + 1 == made.size()) continue;
    VolumeName volume;
    if (ParseVolumeName(made.substr(slash + 1), volume, IMAGE_SUFFIXES) == VolumeNameForm::Volume &&
        volume.number == 0) {
      firsts.push_back(made);
    }
  }
  if (firsts.size() != 1) {
    std::string names;
    for (const std::string& made : firsts) {
      names += (names.empty() ? "" : ", ") + ShownArchivePath(directory_ + "/" + made);
    }
    ReportProblem(argument, firsts.empty() ? std::string(ReasonText(Reason::ArchiveNoSet))
                                           : FormatText(ReasonText(Reason::ArchiveSeveralSets),
                                                        HostToConsole(names.c_str()).c_str()));
    return false;
  }
  arguments.front() = directory_ + "/" + firsts.front();
  return true;
}

std::vector<std::string> ArchiveSet::Directories() const {
  std::vector<std::string> directories;
  for (std::size_t n = 0; n < group_dirs_.size(); ++n) {
    directories.push_back(directory_ + "/g" + std::to_string(n));
  }
  return directories;
}

bool ArchiveSet::Unpack(const std::string& argument, bool* not_archive) {
  *not_archive = true;
  FileInfo info;
  std::string path = ResolveExistingName(argument.c_str());
  if (!platform.stat_at(WORKING_DIRECTORY, path.c_str(), &info, Links::Followed) ||
      info.kind != FileKind::Regular) {
    return false;
  }
  int fd = OpenByDosName(path.c_str(), OpenHow::Read);
  if (fd < 0) return false;  // the set reader says why
  unsigned char first[2] = {0, 0};
  ssize_t got = platform.read(fd, first, sizeof first);
  // A volume's first word has a name length of 2 to 82 and at most one
  // flag: such a file is no archive unless its name says so.
  unsigned word = got == 2 ? static_cast<unsigned>(first[0] | (first[1] << 8)) : 0;
  bool could_be_volume =
      got == 2 && (word & 0x3FFF) >= 2 && (word & 0x3FFF) <= 82 && (word & 0xC000) != 0xC000;
  if (got < 2 || (could_be_volume && !HasArchiveSuffix(argument)) || !platform.seek(fd, 0)) {
    platform.close(fd);
    return false;
  }
  ArchiveReader reader;
  if (!reader.Open(fd)) {
    platform.close(fd);
    if (!HasArchiveSuffix(argument)) return false;  // read as a volume or an image
    *not_archive = false;
    ReportProblem(argument, FormatText(ReasonText(Reason::ArchiveUnreadable),
                                       HostToConsole(reader.Error().c_str()).c_str()));
    return false;
  }
  *not_archive = false;
  archive_ = argument;

  // The private directory.
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kelvor-archive.";
  for (int n = 0; n < DIRECTORY_TRIES && directory_.empty(); ++n) {
    std::string candidate = base + std::to_string(n);
    if (platform.make_dir_at(WORKING_DIRECTORY, candidate.c_str())) {
      directory_ = candidate;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (directory_.empty()) {
    ReportProblem(base + "N", std::strerror(errno));
    platform.close(fd);
    return false;
  }
  int dir_fd = platform.open_dir_at(WORKING_DIRECTORY, directory_.c_str());
  if (dir_fd < 0) {
    ReportProblem(directory_, std::strerror(errno));
    platform.close(fd);
    return false;
  }

  std::map<std::string, int> groups;  // a member directory and its group
  std::set<std::string> taken;        // group/NAME folded, made so far
  std::vector<unsigned char> buffer(COPY_CHUNK);
  long long total = 0;
  int members = 0;
  bool ok = true;
  archive_entry* entry = nullptr;
  int status;
  while ((status = archive_read_next_header(reader.a, &entry)) == ARCHIVE_OK ||
         status == ARCHIVE_WARN) {
    if (++members > ARCHIVE_MEMBERS_MAX) {
      ReportProblem(argument, FormatText(ReasonText(Reason::ArchiveTooLarge),
                                         std::to_string(ARCHIVE_MEMBERS_MAX).c_str(),
                                         std::to_string(ARCHIVE_BYTES_MAX).c_str()));
      ok = false;
      break;
    }
    const char* raw_name = archive_entry_pathname(entry);
    std::string member = raw_name ? raw_name : "";
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    std::string directory, name;
    if (!SplitMemberPath(member, directory, name)) {
      Warn(argument, member, ReasonText(Reason::ArchiveNameOutside));
      continue;
    }
    if (!BelongsToSet(name)) continue;
    if (archive_entry_filetype(entry) != AE_IFREG) {
      Warn(argument, member, ReasonText(Reason::NotRegularFile));
      continue;
    }
    auto [group, added] = groups.try_emplace(directory, static_cast<int>(groups.size()));
    std::string group_name = std::to_string(group->second);
    group_name.insert(group_name.begin(), 'g');
    if (added) {
      group_dirs_.push_back(directory);
      if (!platform.make_dir_at(dir_fd, group_name.c_str())) {
        ReportProblem(directory_ + "/" + group_name, std::strerror(errno));
        ok = false;
        break;
      }
      made_.push_back(group_name + "/");
    }
    std::string relative = group_name;
    relative += '/';
    relative += name;
    if (!taken.insert(AsciiLowerCase(relative)).second) {
      Warn(argument, member, ReasonText(Reason::ArchiveSameName));
      continue;
    }
    // Made in the run's own new directories, removed if a stop signal
    // ends the run.
    int slot = -1;
    std::string file = directory_ + "/" + relative;
    int out = CreateNewRemovedOnStop(file.c_str(), &slot);
    if (out < 0) {
      ReportProblem(file, std::strerror(errno));
      ok = false;
      break;
    }
    made_.push_back(relative);
    slots_.push_back(slot);
    auto read = [&reader](unsigned char* chunk, std::size_t n) -> long long {
      return archive_read_data(reader.a, chunk, n);
    };
    switch (CopyBounded(read, out, ARCHIVE_BYTES_MAX, &total, buffer.data(), buffer.size())) {
      case CopyEnd::Done:
        break;
      case CopyEnd::ReadFailed:
        ReportProblem(argument, HostToConsole(member.c_str()) + " : " +
                                    FormatText(ReasonText(Reason::ArchiveUnreadable),
                                               HostToConsole(reader.Error().c_str()).c_str()));
        ok = false;
        break;
      case CopyEnd::TooLarge:
        ReportProblem(argument, FormatText(ReasonText(Reason::ArchiveTooLarge),
                                           std::to_string(ARCHIVE_MEMBERS_MAX).c_str(),
                                           std::to_string(ARCHIVE_BYTES_MAX).c_str()));
        ok = false;
        break;
      case CopyEnd::WriteFailed:
        ReportProblem(directory_ + "/" + relative, std::strerror(errno));
        ok = false;
        break;
    }
    if (!platform.close(out) && ok) {
      ReportProblem(directory_ + "/" + relative, std::strerror(errno));
      ok = false;
    }
    if (!ok) break;
  }
  if (ok && status != ARCHIVE_EOF) {
    ReportProblem(argument, FormatText(ReasonText(Reason::ArchiveUnreadable),
                                       HostToConsole(reader.Error().c_str()).c_str()));
    ok = false;
  }
  platform.close(dir_fd);
  platform.close(fd);
  if (!ok) return false;

  shown = {directory_ + "/", archive_, &group_dirs_};
  return true;
}

std::string ShownArchivePath(const std::string& text) {
  if (!shown.groups) return text;
  // Every path below the directory in the text, as the archive names it.
  std::string result;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(shown.directory, from);
    if (at == std::string::npos) break;
    result += text.substr(from, at - from);
    std::size_t group_at = at + shown.directory.size();
    std::size_t slash = text.find('/', group_at);
    std::size_t group = shown.groups->size();
    if (slash != std::string::npos && slash > group_at + 1 && text[group_at] == 'g') {
      group = std::strtoul(text.substr(group_at + 1, slash - group_at - 1).c_str(), nullptr, 10);
    }
    if (group >= shown.groups->size()) {
      result += shown.directory;
      from = group_at;
      continue;
    }
    result += shown.archive + "/" + (*shown.groups)[group];
    from = slash + 1;
  }
  return result + text.substr(from);
}

namespace {
thread_local ProblemSink* problem_sink = nullptr;
}  // namespace

void SetThreadProblemSink(ProblemSink* sink) {
  problem_sink = sink;
}

void ReportProblem(const std::string& name, const std::string& reason) {
  if (problem_sink) {
    problem_sink->Problem(ShownArchivePath(name), ShownArchivePath(reason));
    return;
  }
  // A member of a set read out of an archive is named inside the archive.
  PrintDetail(ShownArchivePath(name).c_str(), ShownArchivePath(reason).c_str());
}
