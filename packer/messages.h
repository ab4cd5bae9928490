// The message table: every text kelvor prints of its own, in French and
// English, as code page 437 bytes: the messages, and the reasons and details
// that fill their %s.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "format/entry.h"
#include "locale_rule.h"

struct Platform;

// transition: 1 for English: "/e" or "--lang=en", else a locale beginning
// with "en"; read by the functions below that take no Console.
extern int english;

// The locale rule for the language when the arguments name none
// (LocaleAsksForEnglish, shared with tosk) over this process's environment.
bool EnvironmentAsksForEnglish();

enum class Message {
  NextVolume,      // a further volume is started
  CommandFailed,   // a command could not be run, or failed
  VolumeNotFound,  // the volume to unpack cannot be opened
  Unpacking,       // an entry is being unpacked; its name and "\n" follow
  MissingPart,     // the earlier part of a split file is missing
  ScriptNotFound,  // the script cannot be opened
  NoScriptName,    // packing without a script name
  // Our own, each naming what went wrong (%s: a file or item name):
  CannotWrite,    // a file or volume cannot be created or written; %s name, %s reason
  NameTooLong,    // a stored name does not fit the name field; %s item
  DamagedVolume,  // %s volume, %s what is wrong (entry name where known)
  UnsafeName,     // an entry name would write outside the directory; %s name
  ReservedName,   // an entry name is one of kelvor's own files; %s name
  CannotRead,     // a file cannot be read; %s name, %s reason
  Stopped,        // the run was stopped by ESC
  // Whole sets (x, t, l):
  SetRestored,       // x: a file restored; %s its name
  SetTested,         // t: a file tested whole; %s its name
  SetKept,           // x -k: an existing file kept; %s its name
  SetFilesLine,      // t, x: the summary's first line; %s files
  SetBytesLine,      // t, x: the summary's second line; %s bytes packed, %s restored
  SetWhole,          // t: every volume read whole, no manifest to check contents against
  SetWholeManifest,  // t: every volume read whole and every file matches the manifest
  SetDamaged,        // t, x: the set is not whole; %s the number of problems
  SetProgress,       // on a terminal: "\r" then %s volume k/n, %s files
  // Packing checks (the whole script before the first volume):
  ScriptRefused,  // %s the script; detail lines name each item and why
  // Unpacking safety:
  RunLockHeld,       // another run holds the directory's lock; %s the lock file
  OverwritesVolume,  // an entry would be written over a volume of the set; %s name
  ExpansionFailed,   // tosk failed on one entry, the run goes on; %s name, %s why
  // The packing run's last line, on standard error: %s files, %s volumes,
  // %s bytes read from the listed files, %s bytes written into volumes.
  PackSummary,
  // Restoring what is left of a damaged set, files chosen by pattern:
  SetPartialKept,     // x --salvage: %s the NAME.partial kept of a file not whole
  SetNotRestored,     // x, t --salvage, at the end: %s a file or volume, %s why
  SetSalvageSummary,  // x --salvage: %s files restored, %s not restored
  StoppedBySignal,    // a packing run ended by SIGINT, SIGTERM or SIGHUP; %s its number
  // c --from: the check of the tree; %s the directory, detail lines follow.
  TreeRefused,
  // t with patterns: what was checked; %s the number of files chosen.
  SetChosenWhole,          // no manifest to check contents against
  SetChosenWholeManifest,  // each chosen file matches the manifest
  // x's last line, on standard error: %s files restored, %s volumes, %s
  // bytes restored, and (the first) %s the listing their contents were
  // checked against.
  ExtractSummaryChecked,
  ExtractSummary,  // no listing to check contents against
};

// The form of a message for the current language.
const char* MessageText(Message message);

// Texts that fill a message's %s, in the message's language.
enum class Reason {
  None,  // no text: not a damage
  // What is wrong with a damaged entry (see EntryError).
  CutHeader,
  BothFlags,
  BadNameLength,
  CutName,
  NoTerminator,
  EmptyName,
  CutLength,
  NegativeLength,
  CutData,
  NotFirst,
  NotLast,
  ReadFailed,
  // Where a damage was found: %s the entry's name, %s what is wrong.
  DamageAtName,
  // Where a damage was found in an entry whose name was not read whole:
  // %s its number in the volume, %s what is wrong.
  DamageAtEntry,
  // A file too large for the 32-bit length of an entry.
  OverEntryLimit,
  // The work file cannot be read back into the volume; %s why.
  WorkFileRead,
  // The work file holds fewer bytes than it did when it was opened.
  EndedEarly,
  // Why a command line is refused (a detail line naming the argument).
  UnknownCode,
  NoVolumeName,
  UnknownOption,
  // Arguments read by the DOS forms' rules (a warning line each).
  UnknownOptionIgnored,
  SizeTextIgnored,  // %s the size read, %s the text after it
  NoSizeRead,
  SizeNotPositive,  // %s the size
  SizeBelowEntry,   // %s the size, %s the smallest entry's bytes
  MissingValue,
  BadValue,
  NotForCode,  // %s: the code
  ConflictingSize,
  // Whole sets (x, t, l):
  SetVolumeMissing,     // %s the volumes found
  SetVolumeUnreadable,  // %s why
  SetPlace,             // %s byte offset, %s entry name: where a problem is
  SetContinuationMissing,
  SetContinuationOther,  // %s the name the next volume starts with
  SetNoFirstPart,
  SetStreamCutReference,
  SetStreamLoneFlag,
  SetStreamMissingLiteral,
  SetDigestMismatch,
  SetNotInManifest,
  SetNotInSet,            // a manifest line for a file the set does not hold
  SetManifestUnreadable,  // %s why
  SetManifestLine,        // %s line number, %s what is wrong
  SetLockHeld,
  SetPathRefused,  // %s where below the target
  SetCrossesLink,  // %s the link
  SetNotDirectory,
  SetIsDirectory,
  SetProtected,
  SetNoSuchSet,     // %s the volumes found, or ""
  SetNotVolume,     // an argument that names no volume
  SetSameVolume,    // two arguments for one volume; %s the other
  SetMixedVolumes,  // arguments of two sets; %s the other
  SetNotFirstVolume,
  SetLeftInPlace,        // x: an incomplete file left only under its temporary name
  SetNameRefused,        // a name that would be restored outside the directory
  SetNameReserved,       // a name of kelvor's own files (_, _.part, _.lock...)
  SetProgressMegabytes,  // the progress line's end; %s megabytes
  // Floppy formats and images (a FloppyFailure's reason):
  UnknownDiskSize,        // %s the valid sizes
  BadDosName,             // the base name cannot name a DOS file
  TooManyVolumes,         // a volume number beyond what an 8.3 name holds
  VolumeTooLarge,         // %s the disk size in KB, %s the bytes it holds
  FileUnreadable,         // %s the reason (also a file a packing command could not read)
  FileUnwritable,         // %s the reason (also a file a packing command could not write)
  ToolMissing,            // %s the Debian package
  ToolCannotStart,        // %s the tool, %s the reason
  ToolFailed,             // %s the tool, %s its complaint
  ToolExitStatus,         // %s the tool, %s its exit status (it said nothing)
  ToolKilled,             // %s the tool, %s the signal number
  NoVolumeInImage,        // the image's root directory holds no NAME.N file
  SeveralVolumesInImage,  // %s the volume files found
  ImageVolumeTooLarge,    // the volume; %s the item that makes it so, %s the disk size in KB
  ImageDiffers,           // the image; %s the volume it does not give back
  ImageNeedsDisk,         // --image without --disk
  // An image name mtools would read as more than a name, with no /dev/fd to
  // hand it the file instead; %s the tool.
  ImageNameForTool,
  // Packing on threads:
  QuietNeedsJobs,
  NoSetName,  // a base name that leaves the volumes no name before ".N"
  // Packing checks, and the causes under a DOS message (detail lines).
  IsDirectory,
  NotRegularFile,
  OverScriptLimit,
  StoredNameTooLong,   // %s the stored name
  StoredNameRefused,   // %s the stored name
  NoCodePageForm,      // a warning; %s the name it is restored as
  NulEndsItem,         // a warning; %s the bytes dropped
  NulItemSkipped,      // a warning
  SameStoredName,      // %s the stored name, %s the other item
  StoredNameIsFolder,  // %s the stored name, %s the item that needs it as a directory
  IsVolumeOfRun,       // %s the volume or manifest
  IsWorkFile,
  SystemError,   // %s the system's text for errno
  CannotRemove,  // %s why
  ToskNotFound,
  ToskStatus,           // %s the exit status
  ToskSignal,           // %s the signal number
  VolumeOverTarget,     // %s the volume's size, %s the target size, then the item
  SizeBelowRunEntries,  // %s the size, %s the smallest whole entry, %s the volumes over it
  ControlCharacters,
  MovedAside,        // %s how many files of an earlier set were moved to NAME~
  WorkFileReplaced,  // a file named like the work file was there before the run
  // Unpacking safety:
  NotRegularPlace,  // a link, a directory or a device where a file belongs
  ExitStatus,       // tosk ended with the status %s
  KilledBySignal,   // tosk was ended by the signal %s
  // A file's temporary that was removed or replaced while it was written.
  TemporaryReplaced,
  // A continuation without its first part: %s the volume to restore first.
  RestoreFirst,
  // The same when the volume has no number to name the one before it by.
  RestoreVolumeBefore,
  // Arguments:
  ValueIsOption,    // an option followed by another option instead of its value
  IgnoredArgument,  // a name a later one replaced
  ScriptIsFolder,   // c DIR: c reads a script of names; %s DIR, %s the script to make, %s DIR
  // Restoring what is left of a damaged set, chosen files, times and modes:
  SetResumed,       // salvaging: %s the byte where reading goes on
  PatternUnused,    // a pattern that chose no file of the set
  SetSizeDiffers,   // %s the mtree file
  SetMtreeDiffers,  // %s the mtree file or the manifest: the SHA-256 it lists differs
  MtreeLine,        // %s the line number: a line of BASE.mtree that cannot be read
  MetadataNotSet,   // %s why: the time or mode of a restored file
  // Packing: leftovers of a killed run, threads refused, a stream that
  // does not expand whole.
  KilledRunTemporaries,  // %s how many temporary files of a killed run were removed
  FewerThreads,          // %s threads started, %s asked for, %s why
  PackedStreamDamaged,   // the stream tosk wrote
  // Packing a tree (c --from):
  NeedsFrom,            // --exclude or --write-script without --from
  SymbolicLink,         // a link below the directory, not followed without -L
  NotUtf8Name,          // a file name that is no UTF-8 text
  NoCodePageCharacter,  // a character of a file's name
  BackslashInName,      // "\" separates directories in a stored name
  BlankInScript,        // --write-script: a script cannot hold the name
  ScriptFileExists,     // --write-script FILE: never replaced
  ItemsNotNameable,     // --write-script: DIR as given cannot start an item
  ExcludeUnused,        // a warning: --exclude PATTERN left nothing out
  ScriptWritten,        // %s the number of items of the script written
  // Any run: an allocation failed; it ends as a failed write does.
  OutOfMemory,
  // A file of the tree that is no longer the one the check saw (another
  // file, a link, another size) when it is opened to be packed.
  ChangedDuringRun,
  // Restoring: a file the set contradicts, and joins without a record.
  MtreeTimeNotApplied,  // a warning; %s the time as written, %s the mtree file
  NothingPlaced,        // %s why: nothing was put under the file's name
  KeptAsPartial,        // %s why, %s the name the bytes are kept under
  PartNotOurs,          // a warning: a stored first part joined with no record
  BlanksInItem,         // a line's fragments joined with their blanks name a file
  // Floppy images of other formats, read through libdsk:
  ImageNotReadable,       // %s why: no format libdsk reads, or a damaged one
  ImageTooLarge,          // %s the bytes an image may have
  ImageSectorUnreadable,  // %s the sector, %s why
  // Sets inside archives, read through libarchive:
  ArchiveUnreadable,   // %s libarchive's reason
  ArchiveTooLarge,     // %s the members, %s the bytes taken at most
  ArchiveNameOutside,  // a member named outside the archive ("../", absolute)
  ArchiveSameName,     // a second member of one name in one directory
  ArchiveNoSet,        // no volume 0 among the members
  ArchiveSeveralSets,  // %s the first volumes found
  // scan: the words of its report.
  ScanWhole,
  ScanIncomplete,
  ScanDamaged,
  ScanCounts,  // %s volumes, %s files read whole
  ScanManifest,
  ScanNoManifest,
  ScanMissing,
  ScanNoSet,
  // Packing a real tree: what is left out, and links followed.
  Skipped,          // a warning; %s why the file is left out (--skip-unstorable)
  SkippedCount,     // %s how many files --skip-unstorable left out
  TreeWays,         // after a tree's problems: the options that pass them
  LinkToNothing,    // -L: %s why the link's target cannot be looked at
  LinkLoop,         // -L: a link to a directory that holds it
  BelowStoredFile,  // %s the stored name, %s the item stored as a file above it
};

const char* ReasonText(Reason reason);
// A host string (a path the user gave, a script item) as code page 437 text
// for this run's console (EscapeHostForConsole, as ConsoleIsUtf8 says).
std::string HostToConsole(const char* text);
// A stored name escaped for this run's console (EscapeNameForConsole), and
// the restored path of a name field as x, t, l and the dry run show it.
void ShownName(const char* name, char* shown, std::size_t size);
std::string ShownRestoredPath(std::string_view name);
// What is wrong with a damaged entry, in the message language.
const char* EntryErrorText(EntryError error);

// A text with its %s filled in order by the arguments (a null one, or one
// past the last given, by nothing).
std::string FormatText(const char* form, const char* arg1 = nullptr, const char* arg2 = nullptr,
                       const char* arg3 = nullptr, const char* arg4 = nullptr);

// Prints a message; the arguments fill its %s in order.
void PrintMessage(Message message, const char* arg1 = nullptr, const char* arg2 = nullptr);

// A message argument that is a host string (a path the user gave, an item
// of the script) rather than code page 437 text from a volume.
struct HostText {
  const char* text;
};
void PrintMessage(Message message, HostText arg1, const char* arg2 = nullptr);

// Prints code page 437 text as it stands (names, the usage text).
void PrintText(const char* text);

// Messages and texts go to standard error instead of standard output while
// set (x -O, whose standard output carries the files' bytes).
void MessagesToStandardError(bool set);
bool MessagesGoToStandardError();

// A detail line, "kelvor: NAME: reason\n": the name a host string (an
// argument, a path), the reason code page 437 text.
std::string DetailLine(const char* name, const char* reason);
// Prints a detail line on standard error.
void PrintDetail(const char* name, const char* reason);

// The file the run works on now (an item, an entry, a volume), named by the
// out-of-memory line; kept in a fixed buffer as console text, so that
// naming it needs no memory. A host string is shown as PrintDetail shows
// one; code page 437 text (an entry's shown name) as it is.
void SetRunFile(HostText name);
void SetRunFile(const char* shown);
// The out-of-memory line for the run's current file, "kelvor: NAME: out of
// memory", on standard error.
void PrintOutOfMemory();

void PrintBanner();
void PrintUsage();
// The usage of the codes and options added beside the DOS ones (--help).
void PrintAddedUsage();
// "kelvor VERSION" (--version).
void PrintVersion();

// Both forms of every text of the tables (messages, reasons, banner, usage),
// so that a test can hold each to having both languages.
struct TextForms {
  const char* french;
  const char* english;
};
std::vector<TextForms> EveryTextForms();

// The file a run works on now (an item, an entry, a volume), named by the
// out-of-memory line: console text in a fixed buffer, and the line built in
// place, so that naming it needs no memory.
constexpr std::size_t RUN_FILE_MAX = 4096;
struct RunFile {
  char shown[RUN_FILE_MAX] = {};
  char line[RUN_FILE_MAX + 128] = {};
};

// The console of one run: the language of its messages, whether they go to
// standard error (x -O, whose standard output carries the files' bytes),
// the file its out-of-memory line names, and the print entries of its
// platform. What it points to outlives it (the run owns both).
struct Console {
  const Platform* platform = nullptr;
  bool english = false;
  bool messages_to_error = false;
  RunFile* run_file = nullptr;  // null: the out-of-memory line names kelvor
};

// The same texts and lines as the functions above, for the console given.
const char* MessageText(const Console& console, Message message);
const char* ReasonText(const Console& console, Reason reason);
const char* EntryErrorText(const Console& console, EntryError error);
void PrintMessage(const Console& console, Message message, const char* arg1 = nullptr,
                  const char* arg2 = nullptr);
void PrintMessage(const Console& console, Message message, HostText arg1,
                  const char* arg2 = nullptr);
void PrintText(const Console& console, const char* text);
void PrintDetail(const Console& console, const char* name, const char* reason);
void SetRunFile(const Console& console, HostText name);
void SetRunFile(const Console& console, const char* shown);
void PrintOutOfMemory(const Console& console);
void PrintBanner(const Console& console);
void PrintUsage(const Console& console);
void PrintAddedUsage(const Console& console);
void PrintVersion(const Console& console);

// transition: the console the functions without one print through: the
// language flag above, MessagesToStandardError, the global platform table
// and one run file for the process.
Console GlobalConsole();
// transition: while set, GlobalConsole is this console on the calling thread,
// and names are shown for a UTF-8 console (utf8 1) or not (0) without asking
// the console, whose question sets the locale; null and -1 give back the
// process's. For the library, whose callers each choose a language and
// whose process is not kelvor's.
void SetThreadConsole(const Console* console, int utf8);
