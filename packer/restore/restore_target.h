// The directory a restore writes into, set up the same way for d and for
// x: made with its missing parents, opened, locked against another run,
// the names of the set kept from being written over; and how an output it
// refused is said. d and x say things in their own words, so each call
// names whose words it wants.
#pragma once

#include <optional>
#include <string>

#include "messages.h"
#include "restore/output_dir.h"

enum class RestoreVoice {
  Unpack,  // d: messages of the run, each ending it
  Set,     // x: a problem named by its file, after which the caller decides
};

// Why a target could not be set up: the file named and the cause, which
// the caller says in its own words.
struct TargetRefusal {
  std::string name;
  std::string reason;
};

// Makes target's missing parents as "mkdir -p" would, opens it (creating
// it too when create_missing) and takes its run lock, reserving the lock
// file. d holds the current directory's lock from its start (its work file
// lives there), so it takes the target's only when that is another
// directory, and a refused lock ends the run; x writes only below the
// target, whose lock is its one lock. The refusal when it failed.
std::optional<TargetRefusal> OpenRestoreTarget(const char* target, bool create_missing,
                                               RestoreVoice voice, OutputDir& out);

// Restoring into the directory that holds the set, the names of its
// volumes (BASE.N for any N, ignoring case, and their images) are refused
// too, those still to come as well: a file made under one would pass for a
// volume of the set. base_path is the set's path without the number
// ("DIR/VOLARC").
void ReserveSetNames(OutputDir& out, const std::string& base_path);

// What an output the target refused is called. d: the message, naming the
// entry, and its cause (empty for a message without one). x: the cause
// after the file's name, naming the place below the target; a Failed
// status is a failing system call, which stops the run.
struct RefusalWords {
  Message message;
  std::string reason;
};
RefusalWords RefusedOutputWords(OutputStatus status, const OutputDir& out, RestoreVoice voice);
