// The rules for names, one function each: the name an item of a script is
// stored under, whether a stored name may be restored, the host path it is
// restored to, the names kelvor keeps for itself, the cut at the first dot
// of a name's last component, the key under which two stored names restore
// to the same file, and names made fit for the console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "format/code_page.h"
#include "format/entry.h"

// Names of kelvor's own files in the directory it unpacks into: the work
// file through which data passes between kelvor and tosk, the record of a
// split file's first part and its replacement being written, and the lock
// of a run.
constexpr const char* WORK_FILE = "_";
constexpr const char* PART_RECORD = "_.part";
constexpr const char* PART_RECORD_NEW = "_.part.new";
constexpr const char* PART_RECORD_OLD = "_.part.old";
constexpr const char* LOCK_FILE = "_.lock";

// A stored name converted to a host path: backslashes become "/", code page
// 437 bytes from 0x80 on become UTF-8 (at most three bytes each).
constexpr std::size_t HOST_NAME_MAX_SIZE = 3 * NAME_FIELD_MAX + 1;

bool IsPathSeparator(char c);  // "\" or "/"

// A path with "/" for every "\": backslashes separate directories in every
// name kelvor is given and in every stored name.
std::string WithSlashes(std::string_view path);
// name below directory dir ("" for the current one), one "/" between.
std::string JoinPath(const std::string& dir, const std::string& name);

// Where the last component of a path ("/" or "\" separated) begins: after
// the last separator, or 0 without one.
std::size_t LastComponentStart(std::string_view path);
// That component ("" when the path ends in a separator).
std::string_view LastComponent(std::string_view path);
// What comes before it: the directory with its last separator ("" when
// the path has none), so that DirectoryPart(path) + NAME names NAME there.
std::string_view DirectoryPart(std::string_view path);

// The same for a host path, where "/" alone separates and a "\" is part of
// a name: after the last "/", or 0 without one.
std::size_t HostLastComponentStart(std::string_view path);
// That component ("" when the path ends in "/").
std::string_view HostLastComponent(std::string_view path);
// What comes before it, up to and with its "/" ("" without one).
std::string_view HostDirectoryPart(std::string_view path);

// Where the first "." of the last path component ("/" or "\") stands, or
// npos when that component has none.
std::size_t FirstDotOfLastComponent(std::string_view name);
// A name cut at that dot (unchanged without one).
std::string CutAtFirstDot(const std::string& name);

// An item of a script read: the file's path, and whether it is compressed.
struct ItemForm {
  std::string_view path;
  bool compress = true;
};
ItemForm ReadItem(std::string_view item);

// A stored name or a script's item without the "!" that ends the name of a
// stored entry (one "!" at most); unchanged without one.
std::string_view WithoutStoredMark(std::string_view name);

// The name an item (without its "!") is stored under, still with the
// script's separators; see the rule in names.cpp.
std::string_view ReduceToStoredName(std::string_view path);

enum class NameCheck {
  Ok,
  TooLong,        // more than NAME_FIELD_MAX - 1 bytes, the "!" included
  NotRestorable,  // the unpacker would refuse it (see IsRestorableName)
};

// How the text of an item becomes code page 437, the unpacker's character
// set: UTF-8 text is converted; bytes that are no UTF-8 are taken as code
// page 437 already, as a script written on DOS holds them; and
// UTF-8 text with a character that code page 437 lacks is kept as its bytes
// too, which the unpacker then reads as other characters.
enum class NameForm { Utf8, CodePage437, Utf8WithoutCodePage437 };
NameForm ItemNameForm(std::string_view text);

// Builds the name field of an item's entries in name (terminated): the
// reduced path in code page 437 (see NameForm; an item that is no UTF-8
// is taken as code page 437 as a whole), with "\" for every
// separator, the script's case, and "!" appended for a stored entry.
// name_length is the length without the terminator, counted in code page
// 437 bytes.
NameCheck MakeStoredName(std::string_view path, bool stored, char* name, int& name_length);

// True when the stored name (upper-cased, without "!") names a file below
// the current directory: not absolute, no drive or colon, no empty, "." or
// ".." component (backslash and slash both separate), and no control bytes.
bool IsSafeName(const char* name);

// True when the name's first component is one of kelvor's own files (the
// work file, a record of a first part or its replacement, the lock),
// ignoring case: "_" and "_\X" alike.
bool IsReservedName(const char* name);

// IsSafeName and not IsReservedName: what an entry may be restored to.
bool IsRestorableName(const char* name);

// Writes the host path of a stored name into host (HOST_NAME_MAX_SIZE bytes).
void HostName(const char* name, char* host);

// The file a stored name restores to, as the unpacker sees it: upper-cased
// as it upper-cases names, without the "!" of a stored entry. Two names
// with one key would restore over each other.
std::string RestoredNameKey(const char* name);

// Whether a host path holds a character a terminal takes for a control: a
// C0 control, DEL, or a C1 control in its UTF-8 form. Such a path would
// reach the console raw through tosk's report of its source.
bool HasControlCharacters(std::string_view host);

// Room for the shown form of a name field: every byte may take four.
constexpr std::size_t SHOWN_NAME_MAX_SIZE = 4 * NAME_FIELD_MAX + 1;

// Code page 437 text (a stored name) made fit for the console: every byte
// a terminal could take for a control is written as "\xNN": C0 controls and
// DEL always, and, when the console is not UTF-8 (print() then writes bytes
// as they are), the C1 controls 0x80..0x9F such as CSI (0x9B); other code
// page 437 bytes stay. Cut to fit size bytes with the terminator.
void EscapeNameForConsole(const char* name, bool utf8_console, char* shown, std::size_t size);
// An entry's name (its name field without the "!" that marks a stored
// entry) as x, t, l and the dry run show it: the file it restores to,
// upper-cased, "/" between components as on disk, escaped as
// EscapeNameForConsole escapes.
std::string ShownRestoredPath(std::string_view name, bool utf8_console);

// A host string (a path the user gave, a script item) as code page 437 text
// for print(), with the same escapes: on a UTF-8 console each character
// becomes its code page 437 byte ("?" where there is none), C0, DEL and C1
// controls and bytes that are no UTF-8 become "\xNN"; on any other console
// C0, DEL and the bytes 0x80..0x9F do, and the others stay as they are.
std::string EscapeHostForConsole(const char* text, bool utf8_console);
