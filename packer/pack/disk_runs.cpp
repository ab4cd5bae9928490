// The dry run and the image run: the dry run prints the plan (pack_plan.h);
// the image run packs with the plan of its data first, and moves each
// volume into its image once the plan shows that the images hold them.
#include "pack/disk_runs.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "format/names.h"
#include "messages.h"
#include "pack/disk_fit.h"
#include "pack/pack.h"
#include "pack/pack_check.h"
#include "pack/pack_plan.h"
#include "pack/pack_run.h"
#include "pack/pack_threads.h"
#include "pack/plan_report.h"
#include "pack/script.h"
#include "pack/tree_source.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/dosbox_mount.h"
#include "set/floppy_failure.h"
#include "set/floppy_image.h"
#include "set/run_guard.h"
#include "set/stop_undoes.h"
#include "set/volume.h"

namespace {

void PrintFloppyFailure(const PackRun& run, const FloppyFailure& failure) {
  std::string line = FloppyDetailLine(failure);
  run.platform.print_error(line.data(), line.size());
}

// Whether the image gives back exactly the bytes of the volume file.
FloppyFailure VerifyImage(const Platform& platform, const std::string& volume,
                          const std::string& image) {
  OpenedVolume opened;
  if (FloppyFailure failure = OpenVolumeOrImage(image.c_str(), opened)) return failure;
  int original = OpenByDosName(volume.c_str(), OpenHow::Read);
  if (original < 0) {
    FloppyFailure failure = {Reason::FileUnreadable, volume, std::strerror(errno), {}};
    platform.close(opened.fd);
    return failure;
  }
  bool same = opened.length == platform.file_length(original);
  unsigned char a[COPY_BUF_SIZE];
  unsigned char b[COPY_BUF_SIZE];
  while (same) {
    ssize_t got_a = platform.read(opened.fd, a, sizeof a);
    ssize_t got_b = platform.read(original, b, sizeof b);
    if (got_a < 0 || got_b < 0 || got_a != got_b) same = false;
    if (!same || got_a == 0) break;
    same = std::memcmp(a, b, static_cast<std::size_t>(got_a)) == 0;
  }
  platform.close(opened.fd);
  platform.close(original);
  if (!same) return {Reason::ImageDiffers, image, volume, {}};
  return {};
}

// Whether every volume of the plan fits an image of the format: each file
// on two disks at most, no volume larger than a disk, a number an image's
// name can carry.
bool ImagesCanHold(const PackRun& run, const PackPlan& plan, const FloppyFormat& format) {
  const std::string& base_name = run.base_name;
  if (!CheckFitInPlan(run, plan)) return false;
  if (plan.volumes.back().number > IMAGE_MAX_VOLUME) {
    PrintFloppyFailure(run, {Reason::TooManyVolumes, base_name, {}, {}});
    return false;
  }
  for (const PlannedVolume& volume : plan.volumes) {
    if (!plan.Oversized(volume)) continue;
    // The volume holds one file, or the rest of one, larger than the disk.
    const PlannedEntry& entry = volume.entries.back();
    PrintFloppyFailure(
        run, {Reason::ImageVolumeTooLarge, NumberedVolumeName(base_name, volume.number), entry.item,
              std::to_string(format.kilobytes)});
    SuggestWaysPast(run, TooLarge::VolumeOverDisk);
    return false;
  }
  return true;
}

// The image run's volume name, refused before anything is read when an
// image cannot carry it; false then, the failure printed.
bool ImageNameFits(const PackRun& run) {
  if (FloppyFailure bad = CheckDosVolumeName(LastComponent(run.base_name))) {
    PrintFloppyFailure(run, bad);
    return false;
  }
  return true;
}

}  // namespace

int PrintPackPlan(PackRun& run) {
  const FloppyFormat* image_format = run.image ? run.disk : nullptr;
  const std::string& base_name = run.base_name;
  // The dry run refuses what the run it plans refuses, in the same order.
  if (image_format && !ImageNameFits(run)) return EXIT_USAGE;
  ReadRunItems(run);
  // The real run's check of the whole script first: the same refusals, with
  // the same messages and status, before anything is compressed.
  RefuseBadScriptItems(run);
  // For disks, the files that cannot fit on two are listed as the run
  // would list them, and the plan is not made when their size proves it.
  const bool for_disks = run.disk_kb > 0;
  if (for_disks && !CheckFitBeforeCompressing(run)) return EXIT_FAILED;
  PackPlan plan;
  PlanFailure failure;
  if (!PlanScript(run, plan, failure)) {
    ReportPlanFailure(failure);
    return EXIT_FAILED;
  }
  std::string text = PlanText(plan, base_name);
  PrintText(text.c_str());
  // The plan knows which files would be stored unchanged.
  WriteTreeScript(run);
  if (image_format) return ImagesCanHold(run, plan, *image_format) ? EXIT_DONE : EXIT_FAILED;
  if (for_disks && !CheckFitInPlan(run, plan)) return EXIT_FAILED;
  return EXIT_DONE;
}

int PackImages(PackRun& run) {
  const FloppyFormat& format = *run.disk;
  const std::string& base_name = run.base_name;
  std::string_view dos_base = LastComponent(base_name);
  if (!ImageNameFits(run)) return EXIT_USAGE;

  // What stops the images is found before a file is written: the items
  // and the sizes of their files first, then the plan of the data packed.
  ReadRunItems(run);
  RefuseBadScriptItems(run);
  if (!CheckFitBeforeCompressing(run)) return EXIT_FAILED;

  // The volumes become images under the same locks: another run must not
  // write them meanwhile.
  RunLockRelease release_locks;
  PackPlan plan;
  const PlanCheck check = [&](const PackPlan& planned) {
    plan = planned;
    return ImagesCanHold(run, plan, format);
  };
  if (!PackItems(run, &check)) return EXIT_FAILED;
  // A stop signal while the images are made still says so and takes the
  // locks away (an image half made goes by its own slot).
  StopUndoes stop_undoes;
  std::vector<std::string> images;
  for (const PlannedVolume& volume : plan.volumes) {
    std::string path = NumberedVolumeName(base_name, volume.number);
    std::string image = path + std::string(IMAGE_SUFFIX);
    images.push_back(image);
    FloppyFailure failure =
        WriteVolumeImage(path.c_str(), image.c_str(), format, dos_base, volume.number);
    if (!failure) failure = VerifyImage(run.platform, path, image);
    if (failure) {
      PrintFloppyFailure(run, failure);
      return EXIT_FAILED;
    }
    RemoveByDosName(path.c_str());
  }
  // Last, after the summary: the line that mounts the whole set in DOSBox.
  if (!run.quiet) {
    std::string line = HostToConsole(DosboxMountLine(images).c_str()) + "\n";
    run.platform.print_error(line.data(), line.size());
  }
  return EXIT_DONE;
}
