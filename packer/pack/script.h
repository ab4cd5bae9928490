// The script of a packing run: its text, read whole, and the items it lists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
void ReadScript();

// The next item of the script (separated by runs of spaces, tabs and line
// feeds), or false when only separators are left.
bool NextItem(std::string_view& item);
