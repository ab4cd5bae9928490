// Internals of the packing run shared with its unit tests: the script text
// and its items, the stored-name rule and the split decision.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Reads the file named by the command line into script_buf; a script that
// cannot be opened or read ends the run with a message.
void ReadScript();

// The next item of the script (separated by runs of spaces, tabs and line
// feeds), or false when only separators are left.
bool NextItem(std::string_view& item);

// The name an item (without its "!") is stored under, still with the
// script's separators; see the rule in script.cpp.
std::string_view ReduceToStoredName(std::string_view path);

enum class NameCheck {
  Ok,
  TooLong,        // more than NAME_FIELD_MAX - 1 bytes, the "!" included
  NotRestorable,  // the unpacker would refuse it (see IsRestorableName)
};

// Builds the name field of an item's entries in name (terminated): the
// reduced path with "\" for every separator, the script's case, and "!"
// appended for a stored entry. name_length is the length without the
// terminator.
NameCheck MakeStoredName(std::string_view path, bool stored, char* name, int& name_length);

// Where the data of one file goes, given the current volume's state.
struct Split {
  bool next_volume_first;  // the whole file starts a new volume
  std::int32_t part;       // data bytes of the first entry
  std::int32_t rest;       // data bytes of the continuation; 0: no split
};

// The largest file length an entry can describe with a name of this
// overhead, so that every sum of the split rule stays within 32 bits.
std::int64_t LargestFileLength(std::int32_t overhead);

// The split rule. file_length must not exceed LargestFileLength(overhead).
// Sums are taken wide so that an oversized earlier file or a negative
// capacity cannot wrap around into a wrong placement.
Split DecideSplit(std::int32_t used, std::int32_t capacity, std::int32_t file_length,
                  std::int32_t overhead);
