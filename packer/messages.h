// The message table: every text kelvor prints of its own, in French and
// English, as code page 437 bytes: the messages, and the reasons and details
// that fill their %s.
#pragma once

#include <string>

// 1 after "/e": messages with two forms print their English form.
extern int english;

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
  CannotRead,     // a file cannot be read; %s name, %s reason
  Stopped,        // the run was stopped by ESC
  // Unpacking safety:
  RunLockHeld,       // another run holds the directory's lock; %s the lock file
  OverwritesVolume,  // an entry would be written over a volume of the set; %s name
  ExpansionFailed,   // tosk failed on one entry, the run goes on; %s name, %s why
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
  // Unpacking safety:
  NotRegularFile,  // a link, a directory or a device where a file belongs
  ExitStatus,      // tosk ended with the status %s
  KilledBySignal,  // tosk was ended by the signal %s
};

const char* ReasonText(Reason reason);

// A text with its %s filled in order by the arguments (a null one, or one
// past the second, by nothing).
std::string FormatText(const char* form, const char* arg1 = nullptr, const char* arg2 = nullptr);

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

void PrintBanner();
void PrintUsage();
