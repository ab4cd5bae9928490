// What a restored file is given from its line in BASE.mtree: its
// permission bits and its modification time, set on its open descriptor
// before it takes its name. x and d both come here.
#pragma once

#include <string>

#include "platform/platform.h"
#include "set/mtree.h"

// Whom files are restored for: the creation mask, and whether the run is
// the superuser's (who gets the listed bits exactly, as tar gives them).
struct RestoreOwner {
  unsigned mask = 022;
  bool superuser = false;
};

// The run's own, read through the platform table.
RestoreOwner CurrentRestoreOwner(const Platform& platform);

// The permission bits a file listed with these is restored with: the
// superuser's exactly, anyone else's less the creation mask; never
// set-user-ID, set-group-ID or sticky.
unsigned RestoredPermissions(unsigned listed, const RestoreOwner& owner);

// What applying the facts came to.
struct FactsApplied {
  bool failed = false;  // a call failed: problem says why
  // Empty when everything listed was applied; else the reason as a
  // problem line says it (a failure, or a time not applied, which is a
  // warning only).
  std::string problem;
};

// Sets the listed mode (when the line has one) and time (when it holds one
// a file can take) on fd. mtree_shown names the listing in the reason.
FactsApplied ApplyListedFacts(const Platform& platform, int fd, const FileFacts& facts,
                              const RestoreOwner& owner, const std::string& mtree_shown);
