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

void PrintFloppyFailure(const FloppyFailure& failure) {
  std::string line = FloppyDetailLine(failure);
  platform.print_error(line.data(), line.size());
}

// Whether the image gives back exactly the bytes of the volume file.
FloppyFailure VerifyImage(const std::string& volume, const std::string& image) {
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
bool ImagesCanHold(const PackPlan& plan, const FloppyFormat& format, const std::string& base_name) {
  if (!CheckFitInPlan(plan)) return false;
  if (plan.volumes.back().number > IMAGE_MAX_VOLUME) {
    PrintFloppyFailure({Reason::TooManyVolumes, base_name, {}, {}});
    return false;
  }
  for (const PlannedVolume& volume : plan.volumes) {
    if (!plan.Oversized(volume)) continue;
    // The volume holds one file, or the rest of one, larger than the disk.
    const PlannedEntry& entry = volume.entries.back();
    PrintFloppyFailure({Reason::ImageVolumeTooLarge, NumberedVolumeName(base_name, volume.number),
                        entry.item, std::to_string(format.kilobytes)});
    SuggestWaysPast(TooLarge::VolumeOverDisk);
    return false;
  }
  return true;
}

// The image run's volume name, refused before anything is read when an
// image cannot carry it; false then, the failure printed.
bool ImageNameFits(const std::string& base_name) {
  if (FloppyFailure bad = CheckDosVolumeName(LastComponent(base_name))) {
    PrintFloppyFailure(bad);
    return false;
  }
  return true;
}

}  // namespace

int PrintPackPlan(std::int32_t capacity, const std::string& base_name,
                  const FloppyFormat* image_format) {
  // The dry run refuses what the run it plans refuses, in the same order.
  if (image_format && !ImageNameFits(base_name)) return EXIT_USAGE;
  ReadScript();
  // The real run's check of the whole script first: the same refusals, with
  // the same messages and status, before anything is compressed.
  RefuseBadScriptItems(base_name);
  // For disks, the files that cannot fit on two are listed as the run
  // would list them, and the plan is not made when their size proves it.
  const bool for_disks = options.disk_kb > 0;
  if (for_disks && !CheckFitBeforeCompressing(RunScript(), capacity)) return EXIT_FAILED;
  PackPlan plan;
  PlanFailure failure;
  if (!PlanScript(RunScript(), capacity, plan, failure)) {
    ReportPlanFailure(failure);
    return EXIT_FAILED;
  }
  std::string text = PlanText(plan, base_name);
  PrintText(text.c_str());
  // The plan knows which files would be stored unchanged.
  WriteTreeScript();
  if (image_format) return ImagesCanHold(plan, *image_format, base_name) ? EXIT_DONE : EXIT_FAILED;
  if (for_disks && !CheckFitInPlan(plan)) return EXIT_FAILED;
  return EXIT_DONE;
}

int PackImages(const FloppyFormat& format, const std::string& base_name) {
  std::string_view dos_base = LastComponent(base_name);
  if (!ImageNameFits(base_name)) return EXIT_USAGE;

  // What stops the images is found before a file is written: the script
  // and the sizes of its files first, then the plan of the data packed.
  ReadScript();
  RefuseBadScriptItems(base_name);
  std::int32_t capacity = static_cast<std::int32_t>(OneFileCapacity(format));
  if (!CheckFitBeforeCompressing(RunScript(), capacity)) return EXIT_FAILED;

  // The volumes become images under the same locks: another run must not
  // write them meanwhile.
  RunLockRelease release_locks;
  PackPlan plan;
  const bool packed = PackScriptPlannedFirst([&](const PackPlan& planned) {
    plan = planned;
    return ImagesCanHold(plan, format, base_name);
  });
  if (!packed) return EXIT_FAILED;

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
    if (!failure) failure = VerifyImage(path, image);
    if (failure) {
      PrintFloppyFailure(failure);
      return EXIT_FAILED;
    }
    RemoveByDosName(path.c_str());
  }
  // Last, after the summary: the line that mounts the whole set in DOSBox.
  if (!options.quiet) {
    std::string line = HostToConsole(DosboxMountLine(images).c_str()) + "\n";
    platform.print_error(line.data(), line.size());
  }
  return EXIT_DONE;
}

int PackForDisks(Options& options) {
  const FloppyFormat* format = nullptr;
  if (options.disk_kb > 0) {
    format = FindFloppyFormat(std::to_string(options.disk_kb));
    if (!format) {
      PrintFloppyFailure({Reason::UnknownDiskSize,
                          "--disk " + std::to_string(options.disk_kb),
                          FloppySizeList(),
                          {}});
      return EXIT_USAGE;
    }
    options.capacity = static_cast<std::int32_t>(OneFileCapacity(*format));
  }
  if (options.image && !format) {
    PrintFloppyFailure({Reason::ImageNeedsDisk, "--image", {}, {}});
    return EXIT_USAGE;
  }
  if (options.dry_run) {
    return PrintPackPlan(options.capacity, options.base_name, options.image ? format : nullptr);
  }
  if (options.image) return PackImages(*format, options.base_name);
  if (format) {
    ReadScript();
    if (!CheckFitBeforeCompressing(RunScript(), options.capacity)) return EXIT_FAILED;
  }
  PackScript();
  return EXIT_DONE;
}
