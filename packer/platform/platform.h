// What kelvor asks of the operating system, behind one table of entries
// (running a command, files, keyboard, console, ending the process), so that
// a test can replace a single entry to inject a failure.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "contract.h"
#include "exit_status.h"
#include "tool.h"

enum class CommandStatus {
  Done,         // ran and succeeded
  CannotStart,  // could not be started at all (tosk not found, ...)
  Failed,       // ran, but ended with a nonzero status or by a signal
};

// A command as the packer and unpacker write it: "tosk e PATH _",
// "copy PATH _", "del _", "tosk d _ NAME". Arguments are passed as they are,
// never through a shell.
struct Command {
  const char* verb;     // "tosk", "copy" or "del"
  const char* args[4];  // unused trailing entries are null
  // A file tosk gets as its passed file, so that it writes exactly the file
  // kelvor holds (named PassedFileName()); none for none.
  FileHandle pass_fd = FileHandle::None();
  // The file to pack, opened and checked by kelvor (tosk e, copy): tosk gets
  // it as its passed file and reads PassedFileName() in place of the
  // source argument (the argument stays where descriptor_paths is false);
  // copy reads it from where it stands. None: the source is opened by its
  // name.
  FileHandle source_fd = FileHandle::None();
  // tosk: the names its Source and Destination lines show instead of its
  // arguments (console text in code page 437), so that the user reads the
  // script's item or the entry's name rather than a path kelvor made;
  // null: the argument.
  const char* show_source = nullptr;
  const char* show_destination = nullptr;
};

// What callers need to know of a file, in the table's own terms, so that
// no caller depends on the system's stat structure or mode bits.
enum class FileKind { Regular, Directory, SymbolicLink, Other };
struct FileInfo {
  FileKind kind = FileKind::Other;
  long long size = 0;
  unsigned long long device = 0;  // device and inode: the file's identity
  unsigned long long inode = 0;
  unsigned permissions = 0;      // the mode's permission bits (07777)
  unsigned long long links = 1;  // hard links to the file
  long long modified_seconds = 0;
  long modified_nanoseconds = 0;
};
// Whether two looks saw the same file (device and inode).
inline bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The directory handle that stands for the working directory in the *_at
// entries.
constexpr FileHandle WORKING_DIRECTORY = FileHandle::WorkingDirectory();

// Whether a look at a path follows a symbolic link at its end.
enum class Links { NotFollowed, Followed };

// How open_at opens a file. The first three follow links, as a path the
// user gave is opened; the last two never do, for files below a target.
enum class OpenHow {
  // An existing file for reading; waits on a FIFO for a writer (a volume
  // may be a pipe).
  Read,
  // A file to pack: a regular file only, opened without waiting, so that a
  // FIFO put in its place since the script was checked is refused at once
  // instead of waiting for a writer; IsDirectory for a directory, Invalid for any
  // other file that is not regular. Reads then wait as on any file.
  Source,
  // Created (read/write permission less the umask) or truncated, for
  // writing.
  CreateOrTruncate,
  // An existing file for reading; never follows a link nor waits on a FIFO.
  ReadNoFollow,
  // The same, for reading and writing in place (a split file's first part
  // that its continuation is appended to).
  UpdateNoFollow,
  // As Source, but never through a link: a file below a tree being packed.
  SourceNoFollow,
  // A directory as the user names it (a link to one is followed), for
  // reading its entries through the *_at entries.
  Directory,
};

// Why a command run_command carried out did not succeed: the one record of
// how a command ended, for the detail line under the packer's
// command-failed message and for the unpacker's tosk-failed message. A
// replaced entry that fills none of it leaves the packer's message
// standing alone and the unpacker's showing status 0.
struct CommandFailure {
  const char* file = nullptr;  // the file an in-process copy or del failed on
  bool writing = false;        // copy: failed writing file (else reading it)
  bool removing = false;       // del: failed removing file
  bool not_regular = false;    // copy: file is no regular file (IsDirectory for a directory)
  Error error = {};            // the cause of that failure
  int exit_status = -1;        // tosk ran and ended with this nonzero status
  int signal = 0;              // tosk was ended by this signal
};
// How a command ended: its status, and when it did not succeed, why.
struct CommandResult {
  CommandResult(CommandStatus status = CommandStatus::Done) : status(status) {}  // NOLINT
  CommandStatus status;
  CommandFailure failure;
};

// The command's text, as it would be typed: "tosk e PATH _", "del _".
std::string CommandText(const Command& command);

// A thread started through the table; what it holds is the platform's.
struct PlatformThread;

// The room the process has for memory: its address-space limit (ulimit -v,
// -1 for none), what it uses of that space now, and what each further
// thread reserves of it for its stack.
struct AddressSpace {
  long long limit = -1;
  long long used = 0;
  long long thread_stack = 0;
};

struct Platform {
  // Carries out a command and waits for it: tosk as a child process (found
  // beside the running kelvor, then on PATH), copy and del in-process.
  CommandResult (*run_command)(const Command& command);

  // Files, by the handles the entries hand out; a none handle or false on
  // failure, its cause then told by last_error.
  // A file is opened, removed and renamed by name through the entries
  // relative to a directory below; by a user-given DOS name through
  // dos_names.h.
  // Reads up to n bytes, retrying short reads: less than n only at the end
  // of the file; the error otherwise.
  ReadResult (*read)(FileHandle fd, void* buffer, std::size_t n);
  // Writes all n bytes; false on any error (last_error tells it).
  bool (*write)(FileHandle fd, const void* buffer, std::size_t n);
  bool (*close)(FileHandle fd);             // false when the close reports an error
  long long (*file_length)(FileHandle fd);  // -1 on an error
  bool (*sync)(FileHandle fd);              // the file's bytes reach the disk; false on an error

  // Keyboard: only active when standard input is a terminal.
  bool (*key_pressed)();
  int (*read_key)();

  // Console output of code page 437 bytes, shown per the locale: the
  // program's messages to standard output, detail lines to standard error.
  void (*print)(const char* text, std::size_t n);
  void (*print_error)(const char* text, std::size_t n);
  // Standard output, bytes as they are whatever the locale (JSON, which is
  // UTF-8 by definition).
  void (*print_bytes)(const char* text, std::size_t n);
  // Standard output as a file's bytes (a restored file sent there): all n
  // bytes, or false (last_error tells why: a closed pipe, a full disk).
  bool (*write_output)(const void* buffer, std::size_t n);

  // The cause of the last failure of an entry on this thread.
  Error (*last_error)();

  // Ends the process with a status, restoring the terminal first.
  void (*exit_process)(int status);

  // Calls relative to an open directory (dirfd may be WORKING_DIRECTORY),
  // for writing below a target without ever following a link out of it.
  // Failures are a none handle or false, last_error telling why. Below a target a name is one
  // component; relative to the working directory it is a path as the user
  // gave it (a set's volumes, its manifest), taken as it is: the case-blind
  // lookup of a DOS name is dos_names.h's, before the call.
  FileHandle (*open_dir_at)(FileHandle dirfd,
                            const char* name);  // a directory, never through a link
  // What a name below dirfd is: the link itself unless links are followed
  // (a path the user gave, as opening it would).
  bool (*stat_at)(FileHandle dirfd, const char* name, FileInfo* info, Links links);
  bool (*make_dir_at)(FileHandle dirfd, const char* name);  // mode 0777 less the umask
  bool (*unlink_at)(FileHandle dirfd, const char* name,
                    bool directory);  // an empty directory when set
  // A new file only: fails as Exists on any existing name, a link included.
  FileHandle (*create_excl_at)(FileHandle dirfd, const char* name, unsigned permissions);
  // A file opened as how tells (close-on-exec).
  FileHandle (*open_at)(FileHandle dirfd, const char* name, OpenHow how);
  // Replaces an existing to.
  bool (*rename_at)(FileHandle from_dirfd, const char* from, FileHandle to_dirfd, const char* to);
  // The same, but only onto a free name: Exists when anything is there, a
  // link included; Invalid where the file system cannot tell it.
  bool (*rename_new_at)(FileHandle from_dirfd, const char* from, FileHandle to_dirfd,
                        const char* to);
  // Calls visit once per entry of the directory name below dirfd ("." for
  // dirfd itself; a link to a directory is followed) but "." and "..".
  bool (*list_dir)(FileHandle dirfd, const char* name,
                   void (*visit)(const char* name, void* context), void* context);
  // An exclusive lock on the open file, not waiting: false (WouldBlock)
  // when another open of the file holds it.
  bool (*lock_file)(FileHandle fd);
  // A second descriptor of the same open file (close-on-exec), which keeps
  // its lock when the first one is closed.
  FileHandle (*duplicate)(FileHandle fd);
  // Whether a child can reach a file it is passed by PassedFileName()
  // rather than by the file's own path.
  bool (*descriptor_paths)();
  bool (*stat_fd)(FileHandle fd, FileInfo* info);
  // Runs a Debian tool as a child with an argument vector (no shell) and
  // waits for it, telling a normal exit, a signal and a failure to start
  // apart; its standard error is captured for kelvor's own message.
  ToolResult (*run_tool)(const ToolCall& call);
  // Whether standard output is a terminal (a progress line is kept current
  // there only).
  bool (*output_is_terminal)();
  // Moves an open file's read position to a byte offset from its start, so
  // that reading resumes past a damaged entry; false on a pipe or an error.
  bool (*seek)(FileHandle fd, long long offset);
  // Cuts an open file back to a length (what a killed join appended).
  bool (*set_length)(FileHandle fd, long long length);
  // A restored file's permission bits and modification time, set on its
  // open handle before it is renamed into place. False on failure.
  bool (*set_mode)(FileHandle fd, unsigned permissions);
  bool (*set_modified)(FileHandle fd, long long seconds, long nanoseconds);
  // The process's file mode creation mask, read without changing it.
  unsigned (*creation_mask)();
  // Whether the process runs as the superuser (effective user ID 0).
  bool (*superuser)();
  // Starts a thread running work(context): null (last_error) when the
  // system refuses one (too many processes, no room for its stack). The
  // thread never takes a stop signal (SIGINT, SIGTERM, SIGHUP), so that
  // one reaches the thread that writes the volumes, never between two of
  // its writes.
  PlatformThread* (*start_thread)(void (*work)(void* context), void* context);
  // Waits for the thread's end and frees it.
  void (*join_thread)(PlatformThread* thread);
  // The process's address space as it stands (false when it cannot be
  // read). Under a limit, threads started later allocate from the pool the
  // process has, rather than each reserving a pool of its own (64 MB of
  // address space each), so that what they use is what is counted.
  bool (*address_space)(AddressSpace* space);
};

// The POSIX implementation of every entry: a table of its own, which a
// caller (a run, a test) holds and hands down, replacing entries on its
// copy as it likes.
Platform PosixPlatform();

// transition: the table of the layers not yet handed one.
extern Platform platform;

// Puts the POSIX implementation back into every entry of platform, and
// forgets the keyboard, tosk and spawn state a run or a test left.
void ResetPlatform();

// Ends the run with one of the ExitStatus values: calls
// platform.exit_process and never returns.
[[noreturn]] void EndRun(int status);
// What a run must undo before the process ends, wherever it ends (threads
// to stop, temporary files to remove): EndRun calls it once, first. Null
// when there is nothing; ResetPlatform clears it.
extern void (*end_run_cleanup)();

// The name a child reads a file it was passed by (Command's pass_fd and
// source_fd, ToolCall's pass_fd), where descriptor_paths() holds.
std::string PassedFileName();

// The tosk program to run: beside the running kelvor, else the first one on
// PATH; empty when there is none.
std::string LocateTosk();

// Whether the console shows UTF-8: the locale's character set, read once
// (ConsoleTakesUtf8: for a locale that cannot be set, its name decides).
bool ConsoleIsUtf8();
// Code page 437 text as print() writes it to the console, for a line that
// is written later without it (from a signal handler).
std::string ConsoleBytes(std::string_view text);

// Files removed when SIGINT, SIGTERM or SIGHUP ends the process (a run's
// own temporaries), once InstallStopHandlers has run (on the main thread).
// CreateNewRemovedOnStop makes a new file as create_excl_at does and puts it in
// a slot (*slot, -1 when none is free or the path is too long), so that a
// stop signal at any moment after the file exists removes it;
// RemoveRemovedOnStop removes it and gives the slot up; KeepOnStopSignal
// gives a slot up and keeps its file.
// Holds SIGINT, SIGTERM and SIGHUP back on this thread for a scope, so that
// a few changes to a run's own files (a record replaced, the records
// removed at the end) are made all or not at all; threads started
// meanwhile keep them held for good. Nested holds on one thread are
// free: the outermost one holds and lets go.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

constexpr int STOP_REMOVAL_SLOTS = 128;
constexpr std::size_t STOP_REMOVAL_PATH_MAX = 256;
void InstallStopHandlers();
// A write past the file size limit (ulimit -f) fails as TooLarge like any
// other write failure, named with its file and cleaned up, instead of the
// signal ending the process mid-write. Children started later keep it
// ignored, and so fail their writes the same way. Called at the start.
void IgnoreFileSizeSignal();
FileHandle CreateNewRemovedOnStop(const char* path, int* slot);
// The same below an open directory, which stays open while the slot is
// held (the handler removes the name relative to it).
FileHandle CreateNewRemovedOnStopAt(FileHandle dirfd, const char* name, int* slot);
bool RemoveRemovedOnStop(const char* path, int slot);
void KeepOnStopSignal(int slot);
// Unlinks every file still registered; safe in a signal handler.
void RemoveFilesOfStoppedRun();
// Puts an existing name (a file a child makes, the run lock) in a slot as
// CreateNewRemovedOnStop does, without making it; the slot, or -1.
int RemoveOnStopSignal(const char* path);
// The same for a name below an open directory, which stays open meanwhile.
int RemoveOnStopSignalAt(FileHandle dirfd, const char* name);

// What else a packing run undoes when a stop signal ends it (see
// EndStoppedRun): the line it prints, the volume it cuts back to its last
// whole entry; and the child being waited for is ended first.
// The line, console bytes on standard output (standard error when
// to_error), with the signal's number between before and after; an empty
// before prints nothing.
void SetStopLine(bool to_error, std::string_view before, std::string_view after);
// The open volume and the length of its whole entries; fd none for none (a
// closed volume's descriptor may name another file by then).
void SetVolumeCutOnStop(FileHandle fd, long long length);
// What the stop handler does before the signal ends the process: prints the
// line, ends the child, cuts the volume back and unlinks the registered
// files. Safe in a signal handler.
void EndStoppedRun(int signal_number);

// Polls the keyboard once: reads a pressed key and tells whether it was ESC.
// Other keys, and the escape sequences that arrow and function keys send,
// are read and dropped.
bool EscPressed();
// Puts the terminal back into the mode it had before the keyboard was first
// polled (nothing when it was never changed).
void RestoreTerminal();
