// The items of a packing run made from a directory tree; see tree_source.h.
#include "pack/tree_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "format/code_page.h"
#include "format/entry.h"
#include "format/names.h"
#include "format/split.h"
#include "messages.h"
#include "pack/pack_run.h"
#include "platform/dos_names.h"
#include "platform/glob_match.h"
#include "platform/platform.h"

namespace {

struct TreeFile {
  std::string key;  // the stored name's code page 437 form, "\" between parts
  std::string rel;  // the host path below the directory, "/" between parts
  FileInfo seen;    // what the check's open of the file saw
};

struct Walk {
  explicit Walk(const PackRun& of) : run(of) {}
  const PackRun& run;
  std::string root;    // the directory as given, without trailing "/"
  std::string prefix;  // how items begin (TreeItemPrefix)
  std::vector<TreeFile> files;
  std::vector<ItemProblem> problems;
  std::vector<ItemProblem> skipped;  // --skip-unstorable: left out, and why
  bool unstorable = false;           // something --skip-unstorable would leave out
  std::vector<bool> exclude_used;    // per --exclude pattern
  // -L: the directories from the top down to the one listed, by identity,
  // so that a link back to one of them is never walked round.
  std::vector<FileInfo> path;
};

std::string tree_root;
// The directory as the check opened it, kept for the run: every file is
// opened again below it, one component at a time, never through a link.
int tree_root_fd = -1;
std::vector<TreeFile> tree_files;                           // in the items' order
std::unordered_map<std::string, std::size_t> tree_file_of;  // rel to its index
std::vector<std::string> tree_items;
std::vector<ItemProblem> tree_problems;
std::vector<ItemProblem> tree_warnings;
bool script_written = false;  // an image run checks the tree twice
std::vector<ItemProblem> tree_skipped;
bool tree_unstorable = false;
// The items packing stored unchanged because their stream was no smaller:
// --write-script marks them with "!". Noted from the packing threads.
std::mutex stored_instead_mutex;
std::unordered_set<std::string> stored_instead;

std::string WithoutTrailingSlashes(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

std::string ItemText(const Walk& walk, const std::string& rel) {
  return walk.prefix + "/" + rel;
}

std::string SortKey(const std::string& rel) {
  std::string key;
  if (!Utf8ToCp437Exact(rel.data(), rel.size(), key)) key = rel;
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

std::string SystemReason(int error) {
  return FormatText(ReasonText(Reason::SystemError), std::strerror(error));
}

void CollectName(const char* name, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(name);
}

// A file or directory the volumes cannot hold: refused with the tree's
// other problems, or left out under --skip-unstorable.
void Unstorable(Walk& walk, const std::string& rel, std::string reason) {
  walk.unstorable = true;
  (walk.run.skip_unstorable ? walk.skipped : walk.problems)
      .push_back({ItemText(walk, rel), std::move(reason)});
}

bool Excluded(Walk& walk, const std::string& rel, const std::string& name, bool is_directory) {
  bool excluded = false;
  for (std::size_t i = 0; i < walk.run.excludes.size(); ++i) {
    if (!ExcludedBy(walk.run.excludes[i], rel, name, is_directory)) continue;
    walk.exclude_used[i] = true;
    excluded = true;
  }
  return excluded;
}

bool IsChange(int error) {
  return error == ENOENT || error == ELOOP || error == ENOTDIR || error == EISDIR ||
         error == EINVAL;
}

// Opens a regular file below the open directory dirfd by its one component,
// never through a link nor waiting; fills seen from the descriptor.
// With -L a link at the end is followed: the descriptor's identity is what
// the check compares.
int OpenRegularAt(int dirfd, const char* name, FileInfo& seen, bool dereference) {
  const int fd =
      platform.open_at(dirfd, name, dereference ? OpenHow::Source : OpenHow::SourceNoFollow);
  if (fd < 0) return -1;
  if (!platform.stat_fd(fd, &seen)) {
    const int error = errno;
    platform.close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void WalkDirectory(Walk& walk, int dirfd, const std::string& rel_dir);

// Walks the directory sub (rel below the root) and closes it; with -L its
// identity stands on the path meanwhile.
void EnterDirectory(Walk& walk, int sub, const std::string& rel) {
  if (walk.run.dereference) {
    FileInfo id;
    if (!walk.run.platform.stat_fd(sub, &id)) {
      Unstorable(walk, rel, SystemReason(errno));
      walk.run.platform.close(sub);
      return;
    }
    walk.path.push_back(id);
  }
  WalkDirectory(walk, sub, rel);
  if (walk.run.dereference) walk.path.pop_back();
  walk.run.platform.close(sub);
}

// A regular file of the listing (info: what the look at its entry saw),
// opened once so that one that cannot be read is named now, and its
// identity is the one its descriptor shows.
void AddRegular(Walk& walk, int dirfd, const std::string& name, const std::string& rel,
                const FileInfo& info) {
  FileInfo seen;
  const int fd = OpenRegularAt(dirfd, name.c_str(), seen, walk.run.dereference);
  if (fd < 0) {
    const int error = errno;
    Unstorable(walk, rel,
               IsChange(error)
                   ? ReasonText(Reason::ChangedDuringRun)
                   : FormatText(ReasonText(Reason::FileUnreadable), std::strerror(error)));
    return;
  }
  walk.run.platform.close(fd);
  if (!SameFile(seen, info) || seen.kind != FileKind::Regular) {
    Unstorable(walk, rel, ReasonText(Reason::ChangedDuringRun));
    return;
  }
  walk.files.push_back({SortKey(rel), rel, seen});
}

// -L: the link name below dirfd stands for what it points to, wherever that
// is: a regular file packed, a directory walked unless it is one the walk
// is already inside.
void FollowLink(Walk& walk, int dirfd, const std::string& name, const std::string& rel) {
  FileInfo target;
  if (!walk.run.platform.stat_at(dirfd, name.c_str(), &target, Links::Followed)) {
    Unstorable(walk, rel, FormatText(ReasonText(Reason::LinkToNothing), std::strerror(errno)));
    return;
  }
  switch (target.kind) {
    case FileKind::Directory: {
      if (Excluded(walk, rel, name, true)) return;
      for (const FileInfo& above : walk.path) {
        if (SameFile(above, target)) {
          Unstorable(walk, rel, ReasonText(Reason::LinkLoop));
          return;
        }
      }
      const int sub = walk.run.platform.open_at(dirfd, name.c_str(), OpenHow::Directory);
      if (sub < 0) {
        Unstorable(walk, rel, SystemReason(errno));
        return;
      }
      FileInfo opened;
      if (!walk.run.platform.stat_fd(sub, &opened) || !SameFile(opened, target)) {
        walk.run.platform.close(sub);
        Unstorable(walk, rel, ReasonText(Reason::ChangedDuringRun));
        return;
      }
      EnterDirectory(walk, sub, rel);
      return;
    }
    case FileKind::Regular:
      AddRegular(walk, dirfd, name, rel, target);
      return;
    default:
      Unstorable(walk, rel, ReasonText(Reason::NotRegularFile));
      return;
  }
}

// Lists the open directory dirfd (rel_dir below the root), going down into
// its directories by their handles: what is listed is what is looked at,
// whatever is renamed meanwhile.
void WalkDirectory(Walk& walk, int dirfd, const std::string& rel_dir) {
  std::vector<std::string> names;
  if (!walk.run.platform.list_dir(dirfd, ".", CollectName, &names)) {
    const int error = errno;
    if (rel_dir.empty()) {
      walk.problems.push_back({walk.run.from_directory, SystemReason(error)});
    } else {
      Unstorable(walk, rel_dir, SystemReason(error));
    }
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string rel = JoinPath(rel_dir, name);
    FileInfo info;
    if (!walk.run.platform.stat_at(dirfd, name.c_str(), &info, Links::NotFollowed)) {
      const int error = errno;
      Unstorable(walk, rel, SystemReason(error));
      continue;
    }
    const bool is_directory = info.kind == FileKind::Directory;
    if (Excluded(walk, rel, name, is_directory)) continue;
    // The run holds its lock there when it packs the current directory or
    // writes its volumes into the tree.
    if (rel_dir.empty() && name == LOCK_FILE && info.kind == FileKind::Regular) continue;
    switch (info.kind) {
      case FileKind::Directory: {
        const int sub = walk.run.platform.open_dir_at(dirfd, name.c_str());
        if (sub < 0) {
          const int error = errno;
          Unstorable(walk, rel, SystemReason(error));
          break;
        }
        EnterDirectory(walk, sub, rel);
        break;
      }
      case FileKind::SymbolicLink:
        if (walk.run.dereference) {
          FollowLink(walk, dirfd, name, rel);
        } else {
          Unstorable(walk, rel, ReasonText(Reason::SymbolicLink));
        }
        break;
      case FileKind::Other:
        Unstorable(walk, rel, ReasonText(Reason::NotRegularFile));
        break;
      case FileKind::Regular:
        AddRegular(walk, dirfd, name, rel, info);
        break;
    }
  }
}

// What the name of a file below the tree makes impossible to restore as
// it is, or to write into a script.
// With --skip-unstorable the file is left out for the first reason the
// volumes cannot hold its name; false then.
bool CheckTreeName(Walk& walk, const std::string& rel) {
  const std::string item = ItemText(walk, rel);
  std::vector<std::string> reasons;
  switch (ItemNameForm(rel)) {
    case NameForm::Utf8:
      break;
    case NameForm::CodePage437:
      reasons.push_back(ReasonText(Reason::NotUtf8Name));
      break;
    case NameForm::Utf8WithoutCodePage437:
      reasons.push_back(ReasonText(Reason::NoCodePageCharacter));
      break;
  }
  if (rel.find('\\') != std::string::npos) {
    reasons.push_back(ReasonText(Reason::BackslashInName));
  }
  walk.unstorable |= !reasons.empty();
  if (walk.run.skip_unstorable && !reasons.empty()) {
    walk.skipped.push_back({item, reasons.front()});
    return false;
  }
  for (std::string& reason : reasons) walk.problems.push_back({item, std::move(reason)});
  // Not the volumes' limit but the script's: refused, never skipped.
  if (!walk.run.write_script.empty() && rel.find(' ') != std::string::npos) {
    walk.problems.push_back({item, ReasonText(Reason::BlankInScript)});
  }
  return true;
}

// --skip-unstorable: what the check of the items would refuse for the
// stored names, left out instead, the first in the items' order kept: a
// name too long or not restorable, a stored file over the entry's limit,
// a name equal to an earlier one ignoring case, or one that an earlier
// file needs as a directory, or that needs an earlier file as one.
class StoredNameFilter {
 public:
  // Whether the item may stay; when not, why goes to walk.skipped.
  bool Keep(Walk& walk, const std::string& item, const TreeFile& file) {
    const ItemForm form = ReadItem(item);
    char name[NAME_FIELD_MAX];
    int length = 0;
    switch (MakeStoredName(form.path, !form.compress, name, length)) {
      case NameCheck::Ok:
        break;
      case NameCheck::TooLong:
        return Skip(walk, item,
                    FormatText(ReasonText(Reason::StoredNameTooLong),
                               HostToConsole(file.rel.c_str()).c_str()));
      case NameCheck::NotRestorable:
        return Skip(walk, item,
                    FormatText(ReasonText(Reason::StoredNameRefused),
                               HostToConsole(file.rel.c_str()).c_str()));
    }
    if (!form.compress && file.seen.size > LargestFileLength(length + ENTRY_FIXED_OVERHEAD)) {
      return Skip(walk, item, ReasonText(Reason::OverEntryLimit));
    }
    const std::string key = RestoredNameKey(name);
    char shown[SHOWN_NAME_MAX_SIZE];
    ShownName(name, shown, sizeof shown);
    if (auto same = files_.find(key); same != files_.end()) {
      return Skip(walk, item,
                  FormatText(ReasonText(Reason::SameStoredName), shown,
                             HostToConsole(same->second.c_str()).c_str()));
    }
    if (auto below = directories_.find(key); below != directories_.end()) {
      return Skip(walk, item,
                  FormatText(ReasonText(Reason::StoredNameIsFolder), shown,
                             HostToConsole(below->second.c_str()).c_str()));
    }
    for (std::size_t cut = key.find('\\'); cut != std::string::npos;
         cut = key.find('\\', cut + 1)) {
      auto above = files_.find(key.substr(0, cut));
      if (above == files_.end()) continue;
      return Skip(walk, item,
                  FormatText(ReasonText(Reason::BelowStoredFile), shown,
                             HostToConsole(above->second.c_str()).c_str()));
    }
    files_.emplace(key, item);
    for (std::size_t cut = key.find('\\'); cut != std::string::npos;
         cut = key.find('\\', cut + 1)) {
      directories_.emplace(key.substr(0, cut), item);
    }
    return true;
  }

 private:
  static bool Skip(Walk& walk, const std::string& item, std::string reason) {
    walk.skipped.push_back({ReduceToItemPath(item), std::move(reason)});
    return false;
  }
  static std::string ReduceToItemPath(const std::string& item) {
    return std::string(ReadItem(item).path);
  }
  std::unordered_map<std::string, std::string> files_;        // key: the item
  std::unordered_map<std::string, std::string> directories_;  // key: an item below it
};

// --write-script: what keeps the script from being written.
void CheckScriptFile(Walk& walk, bool from_here) {
  if (walk.run.write_script.empty() || script_written) return;
  if (!from_here) {
    walk.problems.push_back({walk.run.from_directory, ReasonText(Reason::ItemsNotNameable)});
  }
  // "c FILE" finds its script ignoring case, so a file of another case is
  // one it could take instead.
  FileInfo info;
  const char* file = walk.run.write_script.c_str();
  if (walk.run.platform.stat_at(WORKING_DIRECTORY, file, &info, Links::NotFollowed) ||
      walk.run.platform.stat_at(WORKING_DIRECTORY, ResolveExistingName(file).c_str(), &info,
                                Links::Followed)) {
    walk.problems.push_back({walk.run.write_script, ReasonText(Reason::ScriptFileExists)});
  }
}

}  // namespace

TreeItemPrefix ItemPrefixOf(const std::string& directory) {
  const std::string trimmed = WithoutTrailingSlashes(directory);
  if (trimmed == "/") return {"/.", true};
  const std::size_t separators =
      static_cast<std::size_t>(std::count_if(trimmed.begin(), trimmed.end(), IsPathSeparator));
  const bool plain = IsUtf8(trimmed.data(), trimmed.size()) && !HasControlCharacters(trimmed);
  // Another prefix would change how the items' names are read.
  if (!plain) return {"./.", false};
  const bool nameable = trimmed.find_first_of(" \\") == std::string::npos;
  if (separators == 0) return {"./" + trimmed, nameable};
  if (separators == 1) return {trimmed, nameable};
  // Shown only: the last two components.
  std::size_t last = LastComponentStart(trimmed);
  return {trimmed.substr(LastComponentStart(std::string_view(trimmed).substr(0, last - 1))), false};
}

bool ExcludedBy(const std::string& pattern, const std::string& rel, const std::string& name,
                bool is_directory) {
  std::string glob = pattern;
  if (glob.size() > 1 && glob.back() == '/') {
    if (!is_directory) return false;
    glob = WithoutTrailingSlashes(glob);
  }
  return GlobMatchesPath(glob, rel) || GlobMatchesPath(glob, name);
}

std::vector<std::string> ReadTree(const PackRun& run) {
  Walk walk(run);
  walk.root = WithoutTrailingSlashes(walk.run.from_directory);
  const TreeItemPrefix prefix = ItemPrefixOf(walk.run.from_directory);
  walk.prefix = prefix.prefix;
  walk.exclude_used.assign(walk.run.excludes.size(), false);
  if (tree_root_fd >= 0) run.platform.close(tree_root_fd);
  tree_root_fd = run.platform.open_at(WORKING_DIRECTORY, walk.root.c_str(), OpenHow::Directory);
  if (tree_root_fd < 0) {
    walk.problems.push_back({walk.run.from_directory, SystemReason(errno)});
  } else {
    FileInfo top;
    if (walk.run.dereference && run.platform.stat_fd(tree_root_fd, &top)) walk.path.push_back(top);
    WalkDirectory(walk, tree_root_fd, "");
  }
  std::stable_sort(walk.files.begin(), walk.files.end(),
                   [](const TreeFile& a, const TreeFile& b) { return a.key < b.key; });

  std::vector<std::string> items;
  std::vector<TreeFile> kept;
  StoredNameFilter names;
  for (TreeFile& file : walk.files) {
    if (!CheckTreeName(walk, file.rel)) continue;
    // A name ending in "!" reads as a stored entry: the file is stored, so
    // that it restores under its own name.
    std::string item = ItemText(walk, file.rel);
    if (file.rel.back() == STORED_MARK) item += STORED_MARK;
    // Without --skip-unstorable the check of the items names what clashes.
    if (!names.Keep(walk, item, file)) {
      walk.unstorable = true;
      if (walk.run.skip_unstorable) continue;
    }
    items.push_back(std::move(item));
    kept.push_back(std::move(file));
  }
  walk.files = std::move(kept);
  CheckScriptFile(walk, prefix.from_here);

  tree_warnings.clear();
  for (std::size_t i = 0; i < walk.run.excludes.size(); ++i) {
    if (!walk.exclude_used[i]) {
      tree_warnings.push_back({walk.run.excludes[i], ReasonText(Reason::ExcludeUnused)});
    }
  }
  tree_root = walk.root;
  tree_problems = std::move(walk.problems);
  tree_skipped = walk.run.skip_unstorable ? std::move(walk.skipped) : std::vector<ItemProblem>{};
  tree_unstorable = walk.unstorable;
  tree_items = items;
  tree_file_of.clear();
  for (std::size_t i = 0; i < walk.files.size(); ++i) tree_file_of[walk.files[i].rel] = i;
  tree_files = std::move(walk.files);
  return items;
}

void ResetTreeSource() {
  if (tree_root_fd >= 0) platform.close(tree_root_fd);
  tree_root_fd = -1;
  tree_files.clear();
  tree_file_of.clear();
  tree_root.clear();
  tree_items.clear();
  tree_problems.clear();
  tree_warnings.clear();
  tree_skipped.clear();
  tree_unstorable = false;
  script_written = false;
  std::lock_guard<std::mutex> lock(stored_instead_mutex);
  stored_instead.clear();
}

const std::vector<ItemProblem>& TreeProblems() {
  return tree_problems;
}

const std::vector<ItemProblem>& TreeWarnings() {
  return tree_warnings;
}

const std::vector<ItemProblem>& TreeSkipped() {
  return tree_skipped;
}

bool TreeHasUnstorable() {
  return tree_unstorable;
}

void NoteStoredInstead(const PackRun& run, std::string_view item) {
  if (run.from_directory.empty()) return;
  std::lock_guard<std::mutex> lock(stored_instead_mutex);
  stored_instead.emplace(item);
}

std::string TreeHostPath(std::string_view path) {
  return JoinPath(tree_root, std::string(ReduceToStoredName(path)));
}

const FileInfo* TreeFileSeen(std::string_view path) {
  auto found = tree_file_of.find(std::string(ReduceToStoredName(path)));
  return found == tree_file_of.end() ? nullptr : &tree_files[found->second].seen;
}

SourceOpen OpenTreeFile(const PackRun& run, std::string_view path) {
  const FileInfo* seen = TreeFileSeen(path);
  if (!seen || tree_root_fd < 0) return {-1, SourceFault::Changed, 0};
  const std::string rel(ReduceToStoredName(path));
  // Down from the directory the check listed, one component at a time:
  // a directory swapped for a link, or for another directory, since the
  // check cannot lead elsewhere unseen.
  int dirfd = tree_root_fd;
  std::size_t start = 0;
  for (std::size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
    // -L: through links as the check went; the file's identity decides.
    const std::string component = rel.substr(start, slash - start);
    const int sub = run.dereference
                        ? run.platform.open_at(dirfd, component.c_str(), OpenHow::Directory)
                        : run.platform.open_dir_at(dirfd, component.c_str());
    const int error = errno;
    if (dirfd != tree_root_fd) run.platform.close(dirfd);
    if (sub < 0) {
      return {-1, IsChange(error) ? SourceFault::Changed : SourceFault::CannotOpen, error};
    }
    dirfd = sub;
  }
  FileInfo now;
  const int fd = OpenRegularAt(dirfd, rel.c_str() + start, now, run.dereference);
  const int error = errno;
  if (dirfd != tree_root_fd) run.platform.close(dirfd);
  if (fd < 0) return {-1, IsChange(error) ? SourceFault::Changed : SourceFault::CannotOpen, error};
  if (!SameFile(now, *seen) || now.size != seen->size) {
    run.platform.close(fd);
    return {-1, SourceFault::Changed, 0};
  }
  return {fd, SourceFault::None, 0};
}

void WriteTreeScript(const PackRun& run) {
  if (run.write_script.empty() || script_written) return;
  const char* file = run.write_script.c_str();
  std::string text;
  {
    std::lock_guard<std::mutex> lock(stored_instead_mutex);
    for (const std::string& item : tree_items) {
      text += item;
      // Stored unchanged: "c FILE" stores it too, into the same volumes.
      if (stored_instead.count(item)) text += STORED_MARK;
      text += "\n";
    }
  }
  const int fd = run.platform.create_excl_at(WORKING_DIRECTORY, file, 0666);
  if (fd < 0) {
    PrintMessage(Message::CannotWrite, HostText{file}, std::strerror(errno));
    EndRun(EXIT_FAILED);
  }
  bool written = run.platform.write(fd, text.data(), text.size());
  int error = errno;
  if (!run.platform.close(fd) && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    // Made by this run: a part of a script is worse than none.
    run.platform.unlink_at(WORKING_DIRECTORY, file, false);
    PrintMessage(Message::CannotWrite, HostText{file}, std::strerror(error));
    EndRun(EXIT_FAILED);
  }
  script_written = true;
  if (!run.quiet) {
    PrintDetail(file, FormatText(ReasonText(Reason::ScriptWritten),
                                 std::to_string(tree_items.size()).c_str())
                          .c_str());
  }
}
