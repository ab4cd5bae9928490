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

// Takes raw script bytes through the text-mode rules into script_buf and
// puts the cursor at its start.
void LoadScriptText(const char* data, std::size_t n);

// Reads the script named by options.script (found ignoring case) into
// script_buf; a script that cannot be opened or read ends the run with a
// message.
void ReadScript();

// The next item of the script (separated by runs of spaces, tabs and line
// feeds), or false when only separators are left.
bool NextItem(std::string_view& item);
