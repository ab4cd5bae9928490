// A restored file's mode and time from BASE.mtree; see restored_facts.h.
#include "restore/restored_facts.h"

#include <cerrno>
#include <cstring>

#include "messages.h"
#include "platform/platform.h"

RestoreOwner CurrentRestoreOwner(const Platform& platform) {
  return {platform.creation_mask(), platform.superuser()};
}

// Masking with 0777 comes first, so the special bits go even for the superuser: a listed 04755
// with mask 027 gives 0750, and 0755 to the superuser.
unsigned RestoredPermissions(unsigned listed, const RestoreOwner& owner) {
  unsigned bits = listed & 0777;
  return owner.superuser ? bits : bits & ~owner.mask;
}

FactsApplied ApplyListedFacts(const Platform& platform, int fd, const FileFacts& facts,
                              const RestoreOwner& owner, const std::string& mtree_shown) {
  FactsApplied applied;
  // A line without a mode counts as set, so its time is still applied. When set_mode fails, both
  // time branches are skipped, so last_error below still belongs to the call that failed.
  bool set = !facts.has_mode || platform.set_mode(fd, RestoredPermissions(facts.mode, owner));
  if (set && facts.has_time) {
    set = platform.set_modified(fd, facts.seconds, facts.nanoseconds);
  } else if (set && !facts.time_text.empty()) {
    // A time no file system can hold is not applied: said, not failed.
    applied.problem =
        FormatText(ReasonText(Reason::MtreeTimeNotApplied),
                   HostToConsole(facts.time_text.c_str()).c_str(), mtree_shown.c_str());
  }
  // The "not applied" text is written only while set is true, so this never replaces it.
  if (!set) {
    applied.failed = true;
    applied.problem =
        FormatText(ReasonText(Reason::MetadataNotSet), ErrorText(platform.last_error()).c_str());
  }
  return applied;
}
