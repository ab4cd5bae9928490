// The packing run's value, made from the command line's options.
#include "pack/pack_run.h"

#include <string>

#include "messages.h"
#include "pack/disk_fit.h"
#include "pack/disk_runs.h"
#include "pack/pack.h"
#include "pack/pack_manifest.h"
#include "pack/tree_source.h"
#include "set/floppy_failure.h"

// Turns the command line's options into one run value and carries it out. MakePackRun copies the
// choices and settles the volume capacity; Pack refuses disk options that do not go together, then
// takes one road: plan, images or plain volumes. The items are read at most once per run,
// whichever step asks first.
PackRun MakePackRun(const Options& given, const Platform& platform) {
  PackRun run(platform);
  run.script_name = given.script;
  run.from_directory = given.from_directory;
  run.excludes = given.excludes;
  run.skip_unstorable = given.skip_unstorable;
  run.dereference = given.dereference;
  run.write_script = given.write_script;
  run.base_name = given.base_name;
  run.capacity = given.capacity;
  run.capacity_argument = given.capacity_argument;
  run.disk_kb = given.disk_kb;
  if (given.disk_kb > 0) {
    // An unknown size leaves disk null and the capacity as given; Pack refuses it before anything
    // is read. A known format's capacity replaces the given one.
    run.disk = FindFloppyFormat(std::to_string(given.disk_kb));
    if (run.disk) run.capacity = static_cast<std::int32_t>(OneFileCapacity(*run.disk));
  }
  run.jobs = given.jobs;
  run.quiet = given.quiet;
  run.best = given.best;
  run.store_incompressible = given.store_incompressible;
  run.dry_run = given.dry_run;
  run.image = given.image;
  run.manifest = given.manifest;
  run.digests.Start(run.manifest);
  return run;
}

void ReadRunItems(PackRun& run) {
  // Lets Pack read early for the fit check while later callers keep the same items.
  if (run.items_read) return;
  run.items = run.FromTree() ? Script::FromItems(ReadTree(run))
                             : ReadScriptFile(run.script_name, run.platform);
  run.items_read = true;
}

static void PrintFloppyFailure(const PackRun& run, const FloppyFailure& failure) {
  std::string line = FloppyDetailLine(failure);
  run.platform.print_error(line.data(), line.size());
}

int Pack(PackRun& run) {
  // Tested before the image check, so an unknown size with --image is reported as the size.
  if (run.disk_kb > 0 && !run.disk) {
    PrintFloppyFailure(
        run,
        {Reason::UnknownDiskSize, "--disk " + std::to_string(run.disk_kb), FloppySizeList(), {}});
    return EXIT_USAGE;
  }
  if (run.image && !run.disk) {
    PrintFloppyFailure(run, {Reason::ImageNeedsDisk, "--image", {}, {}});
    return EXIT_USAGE;
  }
  // Comes before the image road: a dry run with --image only prints the plan.
  if (run.dry_run) return PrintPackPlan(run);
  if (run.image) return PackImages(run);
  if (run.disk) {
    ReadRunItems(run);
    if (!CheckFitBeforeCompressing(run)) return EXIT_FAILED;
  }
  PackItems(run);
  return EXIT_DONE;
}
