// The items of a packing run made from a directory tree (c --from DIR):
// every regular file below DIR becomes one item, stored under its path
// relative to DIR, in the order of the stored names. The items then go
// through the same check, plan and packing as a script's.
//
// An item reads "X/Y/REL" ("REL!" when REL ends with "!", which marks a
// stored entry and so forces one): the stored name keeps what follows the
// second separator, so that the script rule gives REL. X/Y is DIR itself
// when DIR has one separator, "./DIR" when it has none, else DIR's last two
// components, shown only; the file is always DIR/REL.
//
// The tree is listed once, by directory handles: each directory is opened
// below its parent without following a link, and each regular file is
// opened once by the check, so that one that cannot be read is named before
// anything is written. That listing is the run's: packing opens each file
// again below DIR the same way and packs it only when it is still the
// regular file (device, inode, size) the check saw, else the run ends naming
// it as changed during the run.
//
// Left out: what an --exclude pattern matches (an fnmatch(3) glob, "*"
// crossing "/", matched against the path relative to DIR and against the
// last component; a pattern ending in "/" matches directories only; a
// directory matched is left out whole), and the run lock "_.lock" at the
// top of DIR (the run itself holds it). Refused, with every other problem
// of the check: symbolic links (unless -L), other files that are not
// regular, names that are no UTF-8 or have a character without a code page
// 437 form, names with a backslash, directories that cannot be listed; with
// --write-script also names with blanks, an existing FILE, and a DIR that
// an item cannot name from the current directory. --skip-unstorable leaves
// out instead what the volumes cannot hold (all of these but the script's
// own limits, and the stored names the check refuses: too long, equal
// ignoring case to an earlier one, a file where another needs a directory),
// keeping the first of a clash in the items' order.
//
// -L (--dereference) follows links as tar -h does, wherever they point: a
// link to a regular file packs that file under the link's name, one to a
// directory is walked unless it is one the walk is inside (a loop: refused
// or skipped). The target's identity is what the check records and what
// packing compares, as for any file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pack/item_problem.h"
#include "platform/platform.h"

struct PackRun;

// A file to pack opened after the check, or why it is not.
enum class SourceFault {
  None,        // opened: fd holds it
  CannotOpen,  // the open failed; error holds errno
  NotRegular,  // a directory (error EISDIR) or another file that is not regular
  Changed,     // not the file the check saw
};
struct SourceOpen {
  int fd = -1;
  SourceFault fault = SourceFault::None;
  int error = 0;
};

// Lists run.from_directory as the run's items and keeps what is wrong
// with the tree for the check.
std::vector<std::string> ReadTree(const PackRun& run);

// What the last ReadTree found wrong, and its warnings (an --exclude that
// left nothing out).
const std::vector<ItemProblem>& TreeProblems();
const std::vector<ItemProblem>& TreeWarnings();
// --skip-unstorable: what the last ReadTree left out, and why.
const std::vector<ItemProblem>& TreeSkipped();
// Whether the last ReadTree found what --skip-unstorable leaves out.
bool TreeHasUnstorable();

// Packing stored the item unchanged, its stream being no smaller: the
// script --write-script writes gives it with "!". Safe on any thread; does
// nothing for a script's item.
void NoteStoredInstead(const PackRun& run, std::string_view item);

// The file an item of the tree names (path without its "!"): DIR/REL.
std::string TreeHostPath(std::string_view path);

// What the check saw of the file an item of the last ReadTree names (path
// without its "!"): its kind, identity and size; null for no such item.
const FileInfo* TreeFileSeen(std::string_view path);

// Opens the file of an item of the last ReadTree for packing: down from the
// directory the check listed by directory handles, never through a link, a
// regular file of the identity (device, inode) and size the check saw;
// SourceFault::Changed when it is not. Safe on any thread.
SourceOpen OpenTreeFile(const PackRun& run, std::string_view path);

// --write-script FILE, once the run has packed or planned: writes the
// items, one a line, those stored unchanged with "!", so that "c FILE"
// packs the same files under the same names into the same volumes. Never
// replaces a file (the check refuses an existing FILE). A failure ends the
// run with a message naming FILE and the cause.
void WriteTreeScript(const PackRun& run);

// Puts the module back to its start, the run's script forgotten too, for
// tests that run several packing runs in one process.
void ResetTreeSource();

// How the items of a tree below directory begin: X/Y as described above;
// from_here tells whether X/Y names directory from the current directory,
// so that a written script's items find the files.
struct TreeItemPrefix {
  std::string prefix;
  bool from_here = false;
};
TreeItemPrefix ItemPrefixOf(const std::string& directory);

// Whether pattern leaves out the entry at rel (relative to DIR) whose last
// component is name.
bool ExcludedBy(const std::string& pattern, const std::string& rel, const std::string& name,
                bool is_directory);
