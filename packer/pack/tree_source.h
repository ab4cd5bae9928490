// The items of a packing run made from a directory tree (c --from DIR):
// every regular file below DIR becomes one item, stored under its path
// relative to DIR, in the order of the stored names. The items then go
// through the same check, plan and packing as a script's.
//
// An item reads "X/Y/REL" ("REL!" when REL ends with "!", which marks a
// stored entry and so forces one): the stored name keeps what follows the
// second separator, so that the script rule gives REL. X/Y is DIR itself
// when DIR has one separator, "./DIR" when it has none, else DIR's last two
// components, shown only; the file is always read as DIR/REL.
//
// Left out: what an --exclude pattern matches (an fnmatch(3) glob, "*"
// crossing "/", matched against the path relative to DIR and against the
// last component; a pattern ending in "/" matches directories only; a
// directory matched is left out whole), and the run lock "_.lock" at the
// top of DIR (the run itself holds it). Refused, with every other problem
// of the check: symbolic links (never followed), other files that are not
// regular, names that are no UTF-8 or have a character without a code page
// 437 form, names with a backslash, directories that cannot be listed; with
// --write-script also names with blanks, an existing FILE, and a DIR that
// an item cannot name from the current directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_check.h"

// Lists options.from_directory as the run's items and keeps what is wrong
// with the tree for the check.
std::vector<std::string> ReadTree();

// What the last ReadTree found wrong, and its warnings (an --exclude that
// left nothing out).
const std::vector<ItemProblem>& TreeProblems();
const std::vector<ItemProblem>& TreeWarnings();

// The file an item of the tree names (path without its "!"): DIR/REL.
std::string TreeHostPath(std::string_view path);

// --write-script FILE, once the check has passed: writes the items, one a
// line, so that "c FILE" packs the same files under the same names. Never
// replaces a file (the check refuses an existing FILE). A failure ends the
// run with a message naming FILE and the cause.
void WriteTreeScript();

// Puts the module back to its start, for tests that run several packing
// runs in one process (a run that writes images reads the tree twice, and
// writes its script once).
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
