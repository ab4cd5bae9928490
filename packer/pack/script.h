// The script of a packing run: its text, read whole, and the items it lists;
// or, for c --from, the items made from a directory tree, read the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The script text after the text-mode reading: carriage returns dropped,
// cut at the first Ctrl-Z, followed by one 0x1A sentinel. Read whole,
// whatever its size, so no listed item is ever ignored.
extern std::string script_buf;
extern std::size_t script_cursor;  // where the next item is looked for

constexpr char SCRIPT_END = 0x1A;
// A script is a list of names; one larger than this is taken for a mistake
// rather than read into memory.
constexpr long long SCRIPT_SIZE_MAX = 64LL * 1024 * 1024;

// Takes raw script bytes through the text-mode rules into script_buf and
// puts the cursor at its start.
void LoadScriptText(const char* data, std::size_t n);

// Reads the script named by options.script (found ignoring case) into
// script_buf; a script that cannot be opened or read, or that is not a
// regular file of at most SCRIPT_SIZE_MAX bytes, ends the run with the
// script-not-found message and a detail line naming it and the cause.
// With --from, lists the tree instead (see tree_source.h).
void ReadScript();

// Takes the run's items from a list rather than from script_buf: items
// that may hold blanks, which no script can. NextItem gives them in order;
// LoadScriptText goes back to a script.
void UseListedItems(std::vector<std::string> items);

// Whether the script named by options.script (found ignoring case) is
// there; ReadScript tells why when it is not.
bool ScriptCanBeFound();

// The next item of the script (separated by runs of spaces, tabs and line
// feeds), or false when only separators are left. A zero byte ends an item
// and the bytes after it up to the next separator are dropped; a run of
// bytes that begins with one is no item.
bool NextItem(std::string_view& item);

// An item a zero byte ended: the item (empty when there is none) and the
// bytes dropped after the zero byte.
struct CutItem {
  std::string_view item;
  std::string_view dropped;
};
// Every such item of script_buf, in order; the cursor is left as it was.
std::vector<CutItem> ItemsCutByNul();
