// Files too large for two disks; see disk_fit.h.
#include "pack/disk_fit.h"

#include <string>
#include <string_view>

#include "format/entry.h"
#include "format/names.h"
#include "messages.h"
#include "pack/pack_item.h"
#include "pack/pack_run.h"
#include "pack/script.h"
#include "platform/dos_names.h"
#include "platform/platform.h"

namespace {

// Refuses files whose stored bytes two volumes cannot hold, at two points of a run.
// CheckFitBeforeCompressing knows only file sizes, so for a compressed item it compares a lower
// bound; CheckFitInPlan compares the sizes a finished plan gives. Both take their limit from
// LargestOnTwoDisks, print one detail line per offending file, and end with a single
// SuggestWaysPast line when there was one.
struct FitForms {
  const char* french;
  const char* english;
};

// %s: the file's stored bytes, the most that fit.
constexpr FitForms TOO_LARGE = {"%s octets stock\x82s, au plus %s tiennent sur deux disquettes",
                                "%s bytes stored, at most %s fit on two disks"};
// %s: the stored bytes can be no fewer than this, the most that fit.
constexpr FitForms TOO_LARGE_BEFORE = {
    "au moins %s octets stock\x82s, au plus %s tiennent sur deux disquettes",
    "at least %s bytes stored, at most %s fit on two disks"};
const char* Form(const FitForms& forms) {
  return english ? forms.english : forms.french;
}

void ReportTooLarge(const std::string& path, const FitForms& form, std::int64_t stored,
                    std::int64_t largest) {
  // The forms are already in the console's code page, so only the path goes through HostToConsole
  // below.
  const std::string reason =
      FormatText(Form(form), std::to_string(stored).c_str(), std::to_string(largest).c_str());
  PrintDetail(HostToConsole(path.c_str()).c_str(), reason.c_str());
}

// The fewest bytes a stream of length input bytes can have: every item
// covers at most 18 bytes with at least 17 bits.
std::int64_t ShortestStream(std::int64_t length) {
  // Both divisions round up: 19 bytes need 2 items, 34 bits, hence 5 bytes. An empty file gives 0.
  const std::int64_t items = (length + 17) / 18;
  return (items * 17 + 7) / 8;
}

}  // namespace

void SuggestWaysPast(const PackRun& run, TooLarge what) {
  const bool tree = run.FromTree();
  const bool file = what == TooLarge::FileOverTwoDisks;
  // The sentence is built from pieces: each later one starts with a comma, and only the last,
  // chosen by what, brings the newline.
  std::string text =
      file ? (english ? "kelvor: a file spans two disks at most; ways past it: a larger --disk"
                      : "kelvor: un fichier ne s'\x82tend que sur deux disquettes ; pour passer : "
                        "un --disk plus grand")
           : (english ? "kelvor: a volume outgrows the disk where a file falls; ways past it: "
                        "a larger --disk"
                      : "kelvor: un volume d\x82passe la disquette l\x85 o\x97 tombe un fichier ; "
                        "pour passer : un --disk plus grand");
  if (!run.store_incompressible) text += ", --store-incompressible";
  text += tree ? (english ? ", --exclude PATTERN to leave it out"
                          : ", --exclude MOTIF pour le laisser de c\x93t\x82")
               : (english ? ", the file left out of the script or split"
                          : ", le fichier retir\x82 du script ou coup\x82");
  if (file) {
    text += english
                ? ", or /mSIZE without --disk and --image: a volume then outgrows the size\n"
                : ", ou /mTAILLE sans --disk ni --image : un volume d\x82passe alors la taille\n";
  } else {
    text += english ? ", or --disk without --image: the volume then outgrows the disk\n"
                    : ", ou --disk sans --image : le volume d\x82passe alors la disquette\n";
  }
  run.platform.print_error(text.data(), text.size());
}

std::int64_t LargestOnTwoDisks(std::int32_t capacity, std::int32_t name_length) {
  // Each of the two entries repeats the name and the fixed overhead, so both are taken off twice.
  // Capacity is widened first so that doubling cannot overflow 32 bits. The result assumes both
  // volumes are otherwise empty, and is negative when a volume cannot hold even an entry's
  // overhead.
  return 2 * (std::int64_t{capacity} - name_length - ENTRY_FIXED_OVERHEAD);
}

// True means only that no size proves a misfit: items that cannot be opened or measured are passed
// over, and a compressed file may still turn out too large in CheckFitInPlan.
bool CheckFitBeforeCompressing(const PackRun& run) {
  const std::int32_t capacity = run.capacity;
  bool fits = true;
  Script::Cursor items = run.items.Items();
  std::string_view item;
  while (items.Next(item)) {
    const ItemPlan plan = PlanItem(item);
    if (plan.check != NameCheck::Ok) continue;  // the name check reports it
    // Opened as packing opens it: a tree's file below the listed directory,
    // never through a link.
    const SourceOpen opened = OpenItemSource(run, plan, ItemHostPath(run, plan.path));
    if (opened.fault != SourceFault::None) continue;  // the run reports it
    const long long length = run.platform.file_length(opened.fd);
    run.platform.close(opened.fd);
    if (length < 0) continue;
    const std::int64_t least = plan.compress ? ShortestStream(length) : length;
    const std::int64_t largest = LargestOnTwoDisks(capacity, plan.name_length);
    // A file of exactly the largest size still fits.
    if (least > largest) {
      ReportTooLarge(plan.path, plan.compress ? TOO_LARGE_BEFORE : TOO_LARGE, least, largest);
      // No early return, so one run lists every such file.
      fits = false;
    }
  }
  if (!fits) SuggestWaysPast(run, TooLarge::FileOverTwoDisks);
  return fits;
}

bool CheckFitInPlan(const PackRun& run, const PackPlan& plan) {
  bool fits = true;
  for (const PlannedVolume& volume : plan.volumes) {
    for (const PlannedEntry& entry : volume.entries) {
      // A split file has a second entry; skipping it reports the file once.
      if (entry.continuation) continue;
      const std::int64_t largest =
          LargestOnTwoDisks(plan.capacity, static_cast<std::int32_t>(entry.name.size()));
      if (entry.file_length <= largest) continue;
      // Planned again only for the path, which lacks the item's "!".
      const ItemPlan item = PlanItem(entry.item);
      ReportTooLarge(item.path, TOO_LARGE, entry.file_length, largest);
      fits = false;
    }
  }
  if (!fits) SuggestWaysPast(run, TooLarge::FileOverTwoDisks);
  return fits;
}
