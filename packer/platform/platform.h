// What kelvor asks of the operating system, behind one table of entries
// (running a command, files, keyboard, console, ending the process), so that
// a test can replace a single entry to inject a failure.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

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
  // A descriptor tosk gets as its descriptor CHILD_PASSED_FD, so that it
  // writes exactly the file kelvor holds (named /dev/fd/3); -1 for none.
  int pass_fd = -1;
  // tosk: the names its Source and Destination lines show instead of its
  // arguments (console text in code page 437), so that the user reads the
  // script's item or the entry's name rather than a path kelvor made;
  // null: the argument.
  const char* show_source = nullptr;
  const char* show_destination = nullptr;
};

// The descriptor number a passed descriptor has in the child.
constexpr int CHILD_PASSED_FD = 3;

// Why the last command run_command carried out did not succeed: the one
// record of how a command ended, for the detail line under the packer's
// command-failed message and for the unpacker's tosk-failed message. The
// POSIX run_command clears it first and fills it on a failure; the callers
// clear it too, so that a replaced entry that does not leaves it cleared
// (the packer's message then stands alone, the unpacker's shows status 0).
struct CommandFailure {
  const char* file = nullptr;  // the file an in-process copy or del failed on
  bool writing = false;        // copy: failed writing file (else reading it)
  bool removing = false;       // del: failed removing file
  bool not_regular = false;    // copy: file is no regular file (errno EISDIR for a directory)
  int error = 0;               // errno of that failure
  int exit_status = -1;        // tosk ran and ended with this nonzero status
  int signal = 0;              // tosk was ended by this signal
};
extern CommandFailure last_command_failure;

// The command's text, as it would be typed: "tosk e PATH _", "del _".
std::string CommandText(const Command& command);

struct Platform {
  // Carries out a command and waits for it: tosk as a child process (found
  // beside the running kelvor, then on PATH), copy and del in-process.
  CommandStatus (*run_command)(const Command& command);

  // Files. Descriptors are plain POSIX ones; -1 with errno set on failure.
  int (*open_read)(const char* name);  // existing file, by a user-given name
  // A file to pack, by a user-given name: a regular file only, opened
  // without waiting, so that a FIFO put in its place since the script was
  // checked is refused at once instead of waiting for a writer; EISDIR for
  // a directory, EINVAL for any other file that is not regular.
  int (*open_source)(const char* name);
  int (*open_append)(const char* name);  // existing file for appending, never created
  int (*create)(const char* name);       // created or truncated, read/write permission
  // Reads up to n bytes, retrying short reads: less than n only at the end
  // of the file; -1 on an error.
  ssize_t (*read)(int fd, void* buffer, std::size_t n);
  // Writes all n bytes; false on any error (errno set).
  bool (*write)(int fd, const void* buffer, std::size_t n);
  bool (*close)(int fd);                                  // false when the close reports an error
  long long (*file_length)(int fd);                       // -1 on an error
  bool (*make_directory)(const char* name);               // false when it fails (exists included)
  bool (*remove_file)(const char* name);                  // false when it fails (missing included)
  bool (*rename_file)(const char* from, const char* to);  // replaces an existing to
  bool (*sync)(int fd);  // the file's bytes reach the disk; false on an error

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

  // Ends the process with a status, restoring the terminal first.
  void (*exit_process)(int status);

  // Calls relative to an open directory (dirfd may be AT_FDCWD), for writing
  // below a target without ever following a link out of it. Failures are -1
  // or false with errno set. A name is one component below dirfd, except
  // when a user-given target directory itself is opened.
  int (*open_dir_at)(int dirfd, const char* name);  // a directory, never through a link
  bool (*stat_at)(int dirfd, const char* name, struct stat* st);  // the link itself, not its target
  bool (*make_dir_at)(int dirfd, const char* name);               // mode 0777 less the umask
  bool (*unlink_at)(int dirfd, const char* name, bool directory);  // an empty directory when set
  // A new file only: fails with EEXIST on any existing name, a link included.
  int (*create_excl_at)(int dirfd, const char* name, mode_t mode);
  // An existing file for reading; never follows a link nor waits on a FIFO.
  int (*open_read_at)(int dirfd, const char* name);
  bool (*rename_at)(int from_dirfd, const char* from, int to_dirfd, const char* to);
  // The same, but only onto a free name: EEXIST when anything is there, a
  // link included; EINVAL where the file system cannot tell it.
  bool (*rename_new_at)(int from_dirfd, const char* from, int to_dirfd, const char* to);
  // Calls visit once per entry of the directory but "." and "..".
  bool (*list_dir)(int dirfd, void (*visit)(const char* name, void* context), void* context);
  // An exclusive lock on the open file, not waiting: false with EWOULDBLOCK
  // when another open of the file holds it.
  bool (*lock_file)(int fd);
  // A second descriptor of the same open file (close-on-exec), which keeps
  // its lock when the first one is closed.
  int (*duplicate)(int fd);
  // Whether /dev/fd/N names a process's own descriptor N, so that a child
  // can be given a file by descriptor rather than by path.
  bool (*descriptor_paths)();
  bool (*stat_fd)(int fd, struct stat* st);
  // Runs a Debian tool as a child with an argument vector (no shell) and
  // waits for it, telling a normal exit, a signal and a failure to start
  // apart; its standard error is captured for kelvor's own message.
  ToolResult (*run_tool)(const ToolCall& call);
  // Paths as given (no case-blind lookup), for finding a set's volumes and
  // writing its manifest. Failures are -1 or false with errno set.
  // Calls visit once per entry of the directory but "." and "..".
  bool (*list_directory)(const char* path, void (*visit)(const char* name, void* context),
                         void* context);
  // A new file for writing only: fails with EEXIST on any existing name,
  // a link included.
  int (*create_new)(const char* path);
  // Whether standard output is a terminal (a progress line is kept current
  // there only).
  bool (*output_is_terminal)();
  // What a path names, following links as opening it would; the packing
  // run's one look at each listed file before anything is written.
  bool (*stat_path)(const char* path, struct stat* st);
  // Moves an open file's read position to a byte offset from its start, so
  // that reading resumes past a damaged entry; false on a pipe or an error.
  bool (*seek)(int fd, long long offset);
  // A restored file's permission bits and modification time, set on its
  // open descriptor before it is renamed into place. False with errno set.
  bool (*set_mode)(int fd, mode_t mode);
  bool (*set_modified)(int fd, long long seconds, long nanoseconds);
  // The process's file mode creation mask, read without changing it.
  mode_t (*creation_mask)();
  // Starts a thread running work(context), to be joined with pthread_join:
  // 0, or the error number when the system refuses one (too many
  // processes, no memory for its stack), as pthread_create.
  int (*start_thread)(pthread_t* thread, void* (*work)(void* context), void* context);
};

extern Platform platform;

// Puts the POSIX implementation back into every entry.
void ResetPlatform();

// Ends the run with one of the ExitStatus values: calls
// platform.exit_process and never returns.
[[noreturn]] void EndRun(int status);
// What a run must undo before the process ends, wherever it ends (threads
// to stop, temporary files to remove): EndRun calls it once, first. Null
// when there is nothing; ResetPlatform clears it.
extern void (*end_run_cleanup)();

// The host path for a user-given DOS name: backslashes become separators
// and, where a component does not exist under its exact name, an entry of
// the directory that matches it ignoring case is taken (the smallest in
// byte order of several). It asks through the table (stat_at, stat_path,
// list_directory) and keeps nothing between calls, so a name made in the
// meantime by another process is always seen.
std::string ResolveExistingName(const char* name);

// The tosk program to run: beside the running kelvor, else the first one on
// PATH; empty when there is none.
std::string LocateTosk();

// Whether the console shows UTF-8: the locale's character set, read once.
bool ConsoleIsUtf8();
// A host string (a path the user gave, in the locale's encoding) made fit
// for print(): under a UTF-8 locale each character becomes its code page
// 437 byte ("?" where there is none), so that print() shows it as it was;
// control bytes, and under any other locale every byte outside printable
// ASCII, are shown as "\xNN" (see EscapeHostForConsole).
std::string HostToConsole(const char* text);
// Code page 437 text as print() writes it to the console, for a line that
// is written later without it (from a signal handler).
std::string ConsoleBytes(std::string_view text);

// Files removed when SIGINT, SIGTERM or SIGHUP ends the process (a run's
// own temporaries), once InstallStopHandlers has run (on the main thread).
// CreateNewRemovedOnStop makes a new file as create_new does and puts it in
// a slot (*slot, -1 when none is free or the path is too long), so that a
// stop signal at any moment after the file exists removes it;
// RemoveRemovedOnStop removes it and gives the slot up; KeepOnStopSignal
// gives a slot up and keeps its file.
constexpr int STOP_REMOVAL_SLOTS = 128;
constexpr std::size_t STOP_REMOVAL_PATH_MAX = 256;
void InstallStopHandlers();
int CreateNewRemovedOnStop(const char* path, int* slot);
bool RemoveRemovedOnStop(const char* path, int slot);
void KeepOnStopSignal(int slot);
// Unlinks every file still registered; safe in a signal handler.
void RemoveFilesOfStoppedRun();
// Puts an existing name (a file a child makes, the run lock) in a slot as
// CreateNewRemovedOnStop does, without making it; the slot, or -1.
int RemoveOnStopSignal(const char* path);

// Holds SIGINT, SIGTERM and SIGHUP back on this thread for a scope; threads
// started meanwhile keep them held for good, so that a stop signal is taken
// by the thread that writes the volumes and never between two of its
// writes.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  ~StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// What else a packing run undoes when a stop signal ends it (see
// EndStoppedRun): the line it prints, the volume it cuts back to its last
// whole entry, the child it ends.
// The line, console bytes on descriptor fd, with the signal's number between
// before and after; an empty before prints nothing.
void SetStopLine(int fd, std::string_view before, std::string_view after);
// The open volume and the length of its whole entries; fd -1 for none (a
// closed volume's descriptor may name another file by then).
void SetVolumeCutOnStop(int fd, long long length);
// The child being waited for, 0 for none: it is ended and waited for before
// the files it may write are removed.
void SetChildEndedOnStop(pid_t pid);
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
