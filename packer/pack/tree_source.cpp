// The items of a packing run made from a directory tree; see tree_source.h.
#include "pack/tree_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "format/code_page.h"
#include "format/entry.h"
#include "format/names.h"
#include "messages.h"
#include "options.h"
#include "pack/script.h"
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
  std::string root;    // the directory as given, without trailing "/"
  std::string prefix;  // how items begin (TreeItemPrefix)
  std::vector<TreeFile> files;
  std::vector<ItemProblem> problems;
  std::vector<bool> exclude_used;  // per --exclude pattern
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

bool Excluded(Walk& walk, const std::string& rel, const std::string& name, bool is_directory) {
  bool excluded = false;
  for (std::size_t i = 0; i < options.excludes.size(); ++i) {
    if (!ExcludedBy(options.excludes[i], rel, name, is_directory)) continue;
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
int OpenRegularAt(int dirfd, const char* name, FileInfo& seen) {
  const int fd = platform.open_at(dirfd, name, OpenHow::SourceNoFollow);
  if (fd < 0) return -1;
  if (!platform.stat_fd(fd, &seen)) {
    const int error = errno;
    platform.close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Lists the open directory dirfd (rel_dir below the root), going down into
// its directories by their handles: what is listed is what is looked at,
// whatever is renamed meanwhile. A regular file is opened once, so that one
// that cannot be read is named now, and its identity is the one its
// descriptor shows.
void WalkDirectory(Walk& walk, int dirfd, const std::string& rel_dir) {
  std::vector<std::string> names;
  if (!platform.list_dir(dirfd, ".", CollectName, &names)) {
    const int error = errno;
    walk.problems.push_back(
        {rel_dir.empty() ? options.from_directory : ItemText(walk, rel_dir), SystemReason(error)});
    return;
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string rel = JoinPath(rel_dir, name);
    FileInfo info;
    if (!platform.stat_at(dirfd, name.c_str(), &info, Links::NotFollowed)) {
      const int error = errno;
      walk.problems.push_back({ItemText(walk, rel), SystemReason(error)});
      continue;
    }
    const bool is_directory = info.kind == FileKind::Directory;
    if (Excluded(walk, rel, name, is_directory)) continue;
    // The run holds its lock there when it packs the current directory or
    // writes its volumes into the tree.
    if (rel_dir.empty() && name == LOCK_FILE && info.kind == FileKind::Regular) continue;
    switch (info.kind) {
      case FileKind::Directory: {
        const int sub = platform.open_dir_at(dirfd, name.c_str());
        if (sub < 0) {
          const int error = errno;
          walk.problems.push_back({ItemText(walk, rel), SystemReason(error)});
          break;
        }
        WalkDirectory(walk, sub, rel);
        platform.close(sub);
        break;
      }
      case FileKind::SymbolicLink:
        walk.problems.push_back({ItemText(walk, rel), ReasonText(Reason::SymbolicLink)});
        break;
      case FileKind::Other:
        walk.problems.push_back({ItemText(walk, rel), ReasonText(Reason::NotRegularFile)});
        break;
      case FileKind::Regular: {
        FileInfo seen;
        const int fd = OpenRegularAt(dirfd, name.c_str(), seen);
        if (fd < 0) {
          const int error = errno;
          walk.problems.push_back(
              {ItemText(walk, rel), IsChange(error) ? ReasonText(Reason::ChangedDuringRun)
                                                    : FormatText(ReasonText(Reason::FileUnreadable),
                                                                 std::strerror(error))});
          break;
        }
        platform.close(fd);
        if (!SameFile(seen, info)) {
          walk.problems.push_back({ItemText(walk, rel), ReasonText(Reason::ChangedDuringRun)});
          break;
        }
        walk.files.push_back({SortKey(rel), rel, seen});
        break;
      }
    }
  }
}

// What the name of a file below the tree makes impossible to restore as
// it is, or to write into a script.
void CheckTreeName(Walk& walk, const std::string& rel) {
  const std::string item = ItemText(walk, rel);
  switch (ItemNameForm(rel)) {
    case NameForm::Utf8:
      break;
    case NameForm::CodePage437:
      walk.problems.push_back({item, ReasonText(Reason::NotUtf8Name)});
      break;
    case NameForm::Utf8WithoutCodePage437:
      walk.problems.push_back({item, ReasonText(Reason::NoCodePageCharacter)});
      break;
  }
  if (rel.find('\\') != std::string::npos) {
    walk.problems.push_back({item, ReasonText(Reason::BackslashInName)});
  }
  if (!options.write_script.empty() && rel.find(' ') != std::string::npos) {
    walk.problems.push_back({item, ReasonText(Reason::BlankInScript)});
  }
}

// --write-script: what keeps the script from being written.
void CheckScriptFile(Walk& walk, bool from_here) {
  if (options.write_script.empty() || script_written) return;
  if (!from_here) {
    walk.problems.push_back({options.from_directory, ReasonText(Reason::ItemsNotNameable)});
  }
  // "c FILE" finds its script ignoring case, so a file of another case is
  // one it could take instead.
  FileInfo info;
  const char* file = options.write_script.c_str();
  if (platform.stat_at(WORKING_DIRECTORY, file, &info, Links::NotFollowed) ||
      platform.stat_at(WORKING_DIRECTORY, ResolveExistingName(file).c_str(), &info,
                       Links::Followed)) {
    walk.problems.push_back({options.write_script, ReasonText(Reason::ScriptFileExists)});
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
  std::size_t last = trimmed.find_last_of("/\\");
  std::size_t before = trimmed.find_last_of("/\\", last - 1);
  return {trimmed.substr(before + 1), false};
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

std::vector<std::string> ReadTree() {
  Walk walk;
  walk.root = WithoutTrailingSlashes(options.from_directory);
  const TreeItemPrefix prefix = ItemPrefixOf(options.from_directory);
  walk.prefix = prefix.prefix;
  walk.exclude_used.assign(options.excludes.size(), false);
  if (tree_root_fd >= 0) platform.close(tree_root_fd);
  tree_root_fd = platform.open_at(WORKING_DIRECTORY, walk.root.c_str(), OpenHow::Directory);
  if (tree_root_fd < 0) {
    walk.problems.push_back({options.from_directory, SystemReason(errno)});
  } else {
    WalkDirectory(walk, tree_root_fd, "");
  }
  std::stable_sort(walk.files.begin(), walk.files.end(),
                   [](const TreeFile& a, const TreeFile& b) { return a.key < b.key; });

  std::vector<std::string> items;
  for (const TreeFile& file : walk.files) {
    CheckTreeName(walk, file.rel);
    // A name ending in "!" reads as a stored entry: the file is stored, so
    // that it restores under its own name.
    std::string item = ItemText(walk, file.rel);
    if (file.rel.back() == STORED_MARK) item += STORED_MARK;
    items.push_back(std::move(item));
  }
  CheckScriptFile(walk, prefix.from_here);

  tree_warnings.clear();
  for (std::size_t i = 0; i < options.excludes.size(); ++i) {
    if (!walk.exclude_used[i]) {
      tree_warnings.push_back({options.excludes[i], ReasonText(Reason::ExcludeUnused)});
    }
  }
  tree_root = walk.root;
  tree_problems = std::move(walk.problems);
  tree_items = items;
  tree_file_of.clear();
  for (std::size_t i = 0; i < walk.files.size(); ++i) tree_file_of[walk.files[i].rel] = i;
  tree_files = std::move(walk.files);
  return items;
}

void ResetTreeSource() {
  ForgetRunScript();
  if (tree_root_fd >= 0) platform.close(tree_root_fd);
  tree_root_fd = -1;
  tree_files.clear();
  tree_file_of.clear();
  tree_root.clear();
  tree_items.clear();
  tree_problems.clear();
  tree_warnings.clear();
  script_written = false;
}

const std::vector<ItemProblem>& TreeProblems() {
  return tree_problems;
}

const std::vector<ItemProblem>& TreeWarnings() {
  return tree_warnings;
}

std::string TreeHostPath(std::string_view path) {
  return JoinPath(tree_root, std::string(ReduceToStoredName(path)));
}

const FileInfo* TreeFileSeen(std::string_view path) {
  auto found = tree_file_of.find(std::string(ReduceToStoredName(path)));
  return found == tree_file_of.end() ? nullptr : &tree_files[found->second].seen;
}

SourceOpen OpenTreeFile(std::string_view path) {
  const FileInfo* seen = TreeFileSeen(path);
  if (!seen || tree_root_fd < 0) return {-1, SourceFault::Changed, 0};
  const std::string rel(ReduceToStoredName(path));
  // Down from the directory the check listed, one component at a time:
  // a directory swapped for a link, or for another directory, since the
  // check cannot lead elsewhere unseen.
  int dirfd = tree_root_fd;
  std::size_t start = 0;
  for (std::size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
    const int sub = platform.open_dir_at(dirfd, rel.substr(start, slash - start).c_str());
    const int error = errno;
    if (dirfd != tree_root_fd) platform.close(dirfd);
    if (sub < 0) {
      return {-1, IsChange(error) ? SourceFault::Changed : SourceFault::CannotOpen, error};
    }
    dirfd = sub;
  }
  FileInfo now;
  const int fd = OpenRegularAt(dirfd, rel.c_str() + start, now);
  const int error = errno;
  if (dirfd != tree_root_fd) platform.close(dirfd);
  if (fd < 0) return {-1, IsChange(error) ? SourceFault::Changed : SourceFault::CannotOpen, error};
  if (!SameFile(now, *seen) || now.size != seen->size) {
    platform.close(fd);
    return {-1, SourceFault::Changed, 0};
  }
  return {fd, SourceFault::None, 0};
}

void WriteTreeScript() {
  if (options.write_script.empty() || script_written) return;
  const char* file = options.write_script.c_str();
  std::string text;
  for (const std::string& item : tree_items) text += item + "\n";
  const int fd = platform.create_excl_at(WORKING_DIRECTORY, file, 0666);
  if (fd < 0) {
    PrintMessage(Message::CannotWrite, HostText{file}, std::strerror(errno));
    EndRun(EXIT_FAILED);
  }
  bool written = platform.write(fd, text.data(), text.size());
  int error = errno;
  if (!platform.close(fd) && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    // Made by this run: a part of a script is worse than none.
    platform.unlink_at(WORKING_DIRECTORY, file, false);
    PrintMessage(Message::CannotWrite, HostText{file}, std::strerror(error));
    EndRun(EXIT_FAILED);
  }
  script_written = true;
  if (!options.quiet) {
    PrintDetail(file, FormatText(ReasonText(Reason::ScriptWritten),
                                 std::to_string(tree_items.size()).c_str())
                          .c_str());
  }
}
