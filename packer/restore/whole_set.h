// What the whole-set codes (x, t, l) share around the walk itself: finding
// the set named on the command line, the detail lines of problems, the
// manifest beside the first volume, and the progress line on a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "restore/archive_set.h"
#include "restore/set_reader.h"
#include "set/manifest.h"
#include "set/mtree.h"
#include "set/volume_set.h"

// A problem found by the walk, with its place when it has one.
void ReportFault(const SetFault& fault);

// Finds the set the arguments name; on failure the problem is reported.
// without_first (salvaging) takes a set whose first volume is missing.
bool FindSetOrReport(const std::vector<std::string>& arguments, VolumeSet& set,
                     bool without_first = false);

// The manifest beside the first volume, loaded when it is there. False when
// one is there but cannot be read (reported).
bool LoadSetManifest(const VolumeSet& set, std::optional<Manifest>& manifest);
// The same beside any volume: base_path is its path without ".N"
// ("DIR/VOLARC"); d checks what it restores against it too.
bool LoadManifestBeside(const std::string& base_path, std::optional<Manifest>& manifest);
// BASE.mtree beside base_path, loaded when it is there. False when one is
// there but cannot be read (reported).
bool LoadMtreeBeside(const std::string& base_path, std::optional<MtreeListing>& mtree);
// After a whole walk: every listed file that the set did not hold is
// reported, but those passed over on purpose. Returns how many.
int ReportUnseen(const VolumeSet& set, const Manifest& manifest,
                 const std::vector<std::string>& passed_over);

// The name a file is restored under, as manifest lines and listings give it.
std::string RestoredName(const char* stored_name);

// A progress line kept current on a terminal only.
class ProgressLine {
 public:
  ProgressLine(bool enabled, std::size_t volumes);
  void Volume(std::uint32_t number);
  // Files done and bytes restored so far; shown when a megabyte more is done.
  void Update(std::uint64_t files, std::uint64_t restored);
  // Clears the line before other output.
  void Clear();

 private:
  void Show();
  bool enabled_;
  bool shown_ = false;
  std::size_t volumes_;
  std::uint32_t volume_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t megabytes_ = 0;
};
