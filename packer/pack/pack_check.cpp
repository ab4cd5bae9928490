// The whole script checked before packing starts; see pack_check.h.
#include "pack/pack_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "format/ascii.h"
#include "format/entry.h"
#include "format/names.h"
#include "format/split.h"
#include "format/volume_name.h"
#include "messages.h"
#include "pack/pack_item.h"
#include "pack/pack_leftovers.h"
#include "pack/pack_run.h"
#include "pack/script.h"
#include "pack/tree_source.h"
#include "platform/dos_names.h"
#include "platform/platform.h"

namespace {

struct FileId {
  unsigned long long dev;
  unsigned long long ino;
  bool operator==(const FileId& other) const { return dev == other.dev && ino == other.ino; }
};

// A file this run writes, that no item may be.
struct OwnFile {
  FileId id;
  std::string name;  // the volume's name; empty for the work file
};

struct Listing {
  std::string base;  // the last component of the base name
  std::vector<std::string> names;
};

// Whether a directory entry is BASE.N, as opening volume N would find it
// (volumes are created through the same case-blind lookup).
bool IsVolumeName(std::string_view name, std::string_view base) {
  VolumeName volume;
  return ParseVolumeName(name, volume, {}, NumberDot::First) != VolumeNameForm::NoNumber &&
         EqualIgnoringAsciiCase(volume.base, base);
}

void CollectEntry(const char* name, void* context) {
  auto* listing = static_cast<Listing*>(context);
  if (IsVolumeName(name, listing->base) || IsEarlierSetName(name, listing->base)) {
    listing->names.emplace_back(name);
  }
}

// The existing files this run would write or move aside: the volumes
// already named BASE.N in the base name's directory, its images and
// manifest, and the work file.
std::vector<OwnFile> FilesOfThisRun(const Platform& platform, const std::string& base_name) {
  std::vector<OwnFile> own;
  std::string host_base = ResolveExistingName(base_name.c_str());
  std::size_t cut = HostLastComponentStart(host_base);
  std::string directory = cut == 0 ? "." : host_base.substr(0, cut);
  Listing listing;
  listing.base = host_base.substr(cut);
  // An unlistable directory holds no volume yet, or creating one fails with its own message.
  platform.list_dir(WORKING_DIRECTORY, directory.c_str(), CollectEntry, &listing);
  FileInfo st;
  for (const std::string& name : listing.names) {
    std::string path = cut == 0 ? name : directory + name;
    if (platform.stat_at(WORKING_DIRECTORY, path.c_str(), &st, Links::Followed))
      own.push_back({{st.device, st.inode}, path});
  }
  if (platform.stat_at(WORKING_DIRECTORY, WORK_FILE, &st, Links::Followed))
    own.push_back({{st.device, st.inode}, ""});
  return own;
}

// A stored name kept for the checks across items.
struct StoredName {
  std::string key;  // RestoredNameKey
  std::string shown;
  std::size_t item;  // index into the items
  FileId file;       // the file it packs; {0, 0} when it cannot be looked at
};

std::string Shown(const char* name) {
  char shown[SHOWN_NAME_MAX_SIZE];
  ShownName(name, shown, sizeof shown);
  return shown;
}

std::string Reasoned(Reason reason, const std::string& arg1 = {}, const std::string& arg2 = {}) {
  return FormatText(ReasonText(reason), arg1.c_str(), arg2.c_str());
}

// What a script's item names, looked at with one stat, and a regular file
// opened once so that one that cannot be read is named before anything is
// written. False with the problem set.
bool LookAtScriptFile(const Platform& platform, const std::string& path, FileInfo& st,
                      std::string& problem, bool& missing) {
  if (!platform.stat_at(WORKING_DIRECTORY, path.c_str(), &st, Links::Followed)) {
    missing = errno == ENOENT || errno == ENOTDIR;
    problem = Reasoned(Reason::SystemError, std::strerror(errno));
    return false;
  }
  // Reading a FIFO waits for a writer and a device such as /dev/zero never
  // ends; neither is ever opened.
  if (st.kind != FileKind::Regular) return true;
  const int fd = platform.open_at(WORKING_DIRECTORY, path.c_str(), OpenHow::Source);
  if (fd < 0) {
    problem = Reasoned(Reason::FileUnreadable, std::strerror(errno));
    return false;
  }
  platform.close(fd);
  return true;
}

// The file's own problems; empty when it may be packed. A tree's item is
// the file its listing saw (tree_source.h), a script's is looked at here.
// file gets the file's identity; missing whether there is no such file.
std::string CheckFile(const Platform& platform, bool tree, const std::string& item_path,
                      const std::string& path, bool stored, int overhead,
                      const std::vector<OwnFile>& own, FileId& file, bool& missing,
                      ScriptTotals& totals) {
  FileInfo st;
  missing = false;
  if (tree) {
    const FileInfo* seen = TreeFileSeen(item_path);
    if (!seen) return ReasonText(Reason::ChangedDuringRun);
    st = *seen;
  } else if (std::string problem; !LookAtScriptFile(platform, path, st, problem, missing)) {
    return problem;
  }
  file = {st.device, st.inode};
  if (st.kind == FileKind::Directory) return ReasonText(Reason::IsDirectory);
  if (st.kind != FileKind::Regular) return ReasonText(Reason::NotRegularFile);
  for (const OwnFile& file : own) {
    if (!(file.id == FileId{st.device, st.inode})) continue;
    if (file.name.empty()) return ReasonText(Reason::IsWorkFile);
    return Reasoned(Reason::IsVolumeOfRun, HostToConsole(file.name.c_str()));
  }
  // A stored file's entry holds its bytes as they are; a compressed one's
  // length is only known once tosk has written it.
  if (stored && st.size > LargestFileLength(overhead)) return ReasonText(Reason::OverEntryLimit);
  totals.bytes += static_cast<std::uint64_t>(st.size);
  return {};
}

// The host name a stored name is restored as: upper-cased, "/" between
// its parts, in UTF-8.
std::string RestoredAs(const char* name) {
  std::string key = RestoredNameKey(name);
  char host[HOST_NAME_MAX_SIZE];
  HostName(key.c_str(), host);
  return host;
}

// Where an item of a script's text stands, and whether it named no file.
struct ItemPlace {
  std::size_t start;
  std::size_t end;
  bool missing;
};

// Whether an item, as a script would read it, names an existing file.
bool ItemNamesAFile(const Platform& platform, std::string_view item) {
  FileInfo st;
  std::string host_path = ScriptItemHostPath(platform, std::string(ReadItem(item).path));
  return platform.stat_at(WORKING_DIRECTORY, host_path.c_str(), &st, Links::Followed);
}

// A line "./docs/mon fichier.txt" is read as the items "./docs/mon" and
// "fichier.txt", each missing. Where missing items of one line, joined with
// the blanks between them in the text, name an existing file, their
// problems give way to one line naming that file and saying why. Returns
// for each item whether it is such a piece; adds the lines to problems.
// Only lines of at most PIECES_MAX items are looked at: each try is a stat.
std::vector<bool> FindNamesCutAtBlanks(const Platform& platform, std::string_view text,
                                       const std::vector<ItemPlace>& places,
                                       std::vector<ItemProblem>& problems) {
  constexpr std::size_t PIECES_MAX = 32;
  std::vector<bool> piece(places.size(), false);
  auto same_line = [&](std::size_t a, std::size_t b) {
    return text.substr(places[a].end, places[b].start - places[a].end).find('\n') ==
           std::string_view::npos;
  };
  for (std::size_t first = 0; first < places.size();) {
    std::size_t line_end = first + 1;
    while (line_end < places.size() && same_line(line_end - 1, line_end)) ++line_end;
    bool any_missing = false;
    for (std::size_t i = first; i < line_end; ++i) any_missing |= places[i].missing;
    if (line_end - first < 2 || line_end - first > PIECES_MAX || !any_missing) {
      first = line_end;
      continue;
    }
    // The longest run of items from each one on that names a file.
    for (std::size_t i = first; i + 1 < line_end;) {
      std::size_t found = i;
      for (std::size_t j = line_end - 1; j > i && found == i; --j) {
        std::string_view joined = text.substr(places[i].start, places[j].end - places[i].start);
        if (ItemNamesAFile(platform, joined)) found = j;
      }
      if (found == i) {
        ++i;
        continue;
      }
      std::string joined(text.substr(places[i].start, places[found].end - places[i].start));
      problems.push_back({joined, ReasonText(Reason::BlanksInItem)});
      for (std::size_t k = i; k <= found; ++k) piece[k] = true;
      i = found + 1;
    }
    first = line_end;
  }
  return piece;
}

// The items a zero byte cut short, as warnings naming the bytes dropped.
void WarnOfCutItems(const Script& script, std::vector<ItemProblem>& warnings) {
  for (const CutItem& cut : script.ItemsCutByNul()) {
    std::string dropped(cut.dropped);
    std::string shown = std::string(cut.item) + "\\x00" + dropped;
    warnings.push_back(
        {shown, cut.item.empty() ? ReasonText(Reason::NulItemSkipped)
                                 : Reasoned(Reason::NulEndsItem, HostToConsole(dropped.c_str()))});
  }
}

// Test builds only: the program KELVOR_TEST_AFTER_CHECK names runs once
// the check has passed and before any file is opened to be packed, so that
// a test changes the files at that very moment, with no race to win.
void RunAfterCheckHook([[maybe_unused]] const Platform& platform) {
#ifdef KELVOR_TEST_HOOKS
  const char* program = std::getenv("KELVOR_TEST_AFTER_CHECK");
  if (!program || !*program) return;
  const char* const argv[] = {program, nullptr};
  ToolCall call;
  call.argv = argv;
  (void)platform.run_tool(call);
#endif
}

}  // namespace

std::vector<ItemProblem> CheckScriptItems(const PackRun& run, std::vector<ItemProblem>& warnings,
                                          ScriptTotals& totals) {
  const Script& script = run.items;
  const std::string& base_name = run.base_name;
  // A tree's own problems come first, then those of its files as items.
  const bool tree = run.FromTree();
  std::vector<ItemProblem> problems = tree ? TreeProblems() : std::vector<ItemProblem>{};
  if (tree) warnings.insert(warnings.end(), TreeWarnings().begin(), TreeWarnings().end());
  WarnOfCutItems(script, warnings);
  std::vector<OwnFile> own = FilesOfThisRun(run.platform, base_name);
  std::vector<std::string> items;
  std::vector<StoredName> names;
  totals = {};
  // Where each item stands in the script's text, and the item each of the
  // items' own problems belongs to.
  const std::string_view text = script.Text();
  std::vector<ItemPlace> places;
  std::vector<std::size_t> problem_items(problems.size(), SIZE_MAX);
  auto add_problem = [&](std::string reason) {
    problems.push_back({items.back(), std::move(reason)});
    problem_items.push_back(items.size() - 1);
  };

  Script::Cursor cursor = script.Items();
  std::string_view item;
  while (cursor.Next(item)) {
    items.emplace_back(item);
    ItemForm form = ReadItem(item);
    std::string_view path = form.path;
    bool stored = !form.compress;

    char name[NAME_FIELD_MAX];
    int name_length = 0;
    std::string reason;
    std::string reduced(ReduceToStoredName(path));
    NameCheck check = MakeStoredName(path, stored, name, name_length);
    switch (check) {
      case NameCheck::Ok:
        break;
      case NameCheck::TooLong:
        reason = Reasoned(Reason::StoredNameTooLong, HostToConsole(reduced.c_str()));
        break;
      case NameCheck::NotRestorable:
        reason = Reasoned(Reason::StoredNameRefused, HostToConsole(reduced.c_str()));
        break;
    }
    // A tree refuses such a name itself (tree_source.h).
    if (!tree && check == NameCheck::Ok && ItemNameForm(path) != NameForm::CodePage437 &&
        ItemNameForm(reduced) == NameForm::Utf8WithoutCodePage437) {
      warnings.push_back({items.back(), Reasoned(Reason::NoCodePageForm,
                                                 HostToConsole(RestoredAs(name).c_str()))});
    }
    if (!reason.empty()) add_problem(reason);
    if (HasControlCharacters(path)) add_problem(ReasonText(Reason::ControlCharacters));
    // The file is looked at even when its name is refused, so that every
    // problem of the script shows at once.
    std::string host_path = ItemHostPath(run, std::string(path));
    FileId file{0, 0};
    bool missing = false;
    reason = CheckFile(run.platform, tree, std::string(path), host_path, stored,
                       name_length + ENTRY_FIXED_OVERHEAD, own, file, missing, totals);
    if (!reason.empty()) add_problem(reason);
    if (!text.empty()) {
      const auto start = static_cast<std::size_t>(item.data() - text.data());
      places.push_back({start, start + item.size(), missing});
    }
    if (check == NameCheck::Ok) {
      names.push_back({RestoredNameKey(name), Shown(name), items.size() - 1, file});
    }
  }
  totals.items = items.size();

  // The pieces of a name cut at its blanks: one line for the name instead
  // of their own problems.
  std::vector<ItemProblem> cut_names;
  std::vector<bool> piece = FindNamesCutAtBlanks(run.platform, text, places, cut_names);
  if (!cut_names.empty()) {
    std::vector<ItemProblem> kept;
    for (std::size_t i = 0; i < problems.size(); ++i) {
      if (problem_items[i] == SIZE_MAX || !piece[problem_items[i]]) {
        kept.push_back(std::move(problems[i]));
      }
    }
    kept.insert(kept.end(), cut_names.begin(), cut_names.end());
    problems = std::move(kept);
  }

  // Unpacking upper-cases names: two distinct files with one key restore
  // over each other, and one of them is lost. One file listed twice (by the
  // same path or another, with "!" or without) restores the same bytes
  // either way, and is packed twice as listed. Sorting keeps thousands of
  // items from costing a quadratic scan.
  std::stable_sort(names.begin(), names.end(),
                   [](const StoredName& a, const StoredName& b) { return a.key < b.key; });
  std::size_t group = 0;  // the first name of the current key
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (names[i].key != names[group].key) {
      group = i;
      continue;
    }
    // The first earlier item of this key that packs another file.
    std::size_t other = group;
    while (other < i && names[other].file == names[i].file) ++other;
    if (other == i) continue;
    problems.push_back(
        {items[names[i].item], Reasoned(Reason::SameStoredName, names[i].shown,
                                        HostToConsole(items[names[other].item].c_str()))});
  }
  // A file stored under a name that another item needs as a directory
  // (X and X\Y) cannot be restored beside it; the first key at or after
  // "X\" in sorted order tells whether any name lies below X.
  for (const StoredName& name : names) {
    std::string prefix = name.key + '\\';
    auto it = std::lower_bound(names.begin(), names.end(), prefix,
                               [](const StoredName& a, const std::string& p) { return a.key < p; });
    if (it == names.end() || it->key.compare(0, prefix.size(), prefix) != 0) continue;
    problems.push_back({items[name.item], Reasoned(Reason::StoredNameIsFolder, name.shown,
                                                   HostToConsole(items[it->item].c_str()))});
  }
  return problems;
}

void RefuseBadScriptItems(PackRun& run) {
  std::vector<ItemProblem> warnings;
  std::vector<ItemProblem> problems = CheckScriptItems(run, warnings, run.totals);
  for (const ItemProblem& warning : warnings) {
    PrintDetail(warning.item.c_str(), warning.reason.c_str());
  }
  const bool tree = run.FromTree();
  if (tree && run.skip_unstorable) {
    for (const ItemProblem& skipped : TreeSkipped()) {
      PrintDetail(skipped.item.c_str(),
                  FormatText(ReasonText(Reason::Skipped), skipped.reason.c_str()).c_str());
    }
    if (!TreeSkipped().empty()) {
      PrintDetail(
          run.from_directory.c_str(),
          FormatText(ReasonText(Reason::SkippedCount), std::to_string(TreeSkipped().size()).c_str())
              .c_str());
    }
  }
  if (problems.empty()) {
    RunAfterCheckHook(run.platform);
    return;
  }
  if (!run.FromTree()) {
    PrintMessage(Message::ScriptRefused, HostText{run.script_name.c_str()});
  } else {
    PrintMessage(Message::TreeRefused, HostText{run.from_directory.c_str()});
  }
  for (const ItemProblem& problem : problems) {
    PrintDetail(problem.item.c_str(), problem.reason.c_str());
  }
  if (tree && !run.skip_unstorable && TreeHasUnstorable()) {
    PrintDetail(run.from_directory.c_str(), ReasonText(Reason::TreeWays));
  }
  EndRun(EXIT_FAILED);
}
