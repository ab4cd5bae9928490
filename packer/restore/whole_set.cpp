// Finding a set, reporting its problems, its manifest and the progress line
// of the whole-set codes; see whole_set.h.
#include "restore/whole_set.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/names.h"
#include "messages.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "restore/archive_set.h"
#include "set/floppy_image.h"
#include "set/mtree.h"

// Turns the outcomes of finding, checking and walking a set into console output. The finders and
// loaders return true when the run can go on; otherwise they have already reported the reason, so
// a caller need only stop. A missing manifest or listing counts as success with an empty optional,
// which callers must test before use. The progress line keeps its own state between calls and has
// to be cleared before other output is printed.
void ReportFault(const SetFault& fault) {
  // A negative offset means the fault has no place in the volume; offset 0 is a real place and is
  // shown.
  if (fault.offset < 0) {
    ReportProblem(fault.volume, fault.reason);
  } else {
    ReportProblem(fault.volume, FaultPlace(fault) + " : " + fault.reason);
  }
}

bool FindSetOrReport(const std::vector<std::string>& arguments, VolumeSet& set,
                     bool without_first) {
  SetError error;
  if (FindVolumeSet(arguments, set, error, IMAGE_SUFFIXES, without_first)) return true;
  std::string reason;
  switch (error.problem) {
    case SetProblem::NotAVolumeName:
    case SetProblem::LeadingZero:
    case SetProblem::NumberTooLarge:
      reason = ReasonText(Reason::SetNotVolume);
      break;
    case SetProblem::Duplicate:
      reason =
          FormatText(ReasonText(Reason::SetSameVolume), HostToConsole(error.other.c_str()).c_str());
      break;
    case SetProblem::MixedBases:
    case SetProblem::Ambiguous:
      reason = FormatText(ReasonText(Reason::SetMixedVolumes),
                          HostToConsole(error.other.c_str()).c_str());
      break;
    case SetProblem::NotFirst:
      reason = ReasonText(Reason::SetNotFirstVolume);
      break;
    case SetProblem::FirstMissing: {
      // The name goes into the message as an optional suffix, " (NAME)", or as nothing when no
      // other name was found.
      std::string found =
          error.other.empty() ? "" : " (" + HostToConsole(error.other.c_str()) + ")";
      reason = FormatText(ReasonText(Reason::SetNoSuchSet), found.c_str());
      break;
    }
    case SetProblem::CannotList:
      reason = FormatText(ReasonText(Reason::SetVolumeUnreadable), std::strerror(error.error));
      break;
  }
  ReportProblem(error.name, reason);
  return false;
}

bool LoadSetManifest(const VolumeSet& set, std::optional<Manifest>& manifest) {
  return LoadManifestBeside(set.BasePath(), manifest);
}

bool LoadManifestBeside(const std::string& base_path, std::optional<Manifest>& manifest) {
  std::string path = ManifestPathFor(base_path);
  manifest.emplace();
  ManifestError error;
  if (manifest->Load(path, error)) return true;
  // Only a failed open with "not found" counts as absence. A file that exists but may not be
  // opened goes on to be reported, so that the check is not skipped unnoticed.
  if (error.problem == ManifestProblem::CannotOpen && Error(error.error).Is(ErrorKind::NotFound)) {
    manifest.reset();  // no manifest: nothing to check against
    return true;
  }
  // Load may have failed partway, so the object is dropped and no caller can check against half a
  // manifest.
  manifest.reset();
  std::string reason;
  switch (error.problem) {
    case ManifestProblem::CannotOpen:
    case ManifestProblem::CannotRead:
      reason = IsNotRegularFileError(error.error) ? ReasonText(Reason::NotRegularFile)
                                                  : ErrorText(Error(error.error));
      break;
    case ManifestProblem::TooLarge:
      reason = ErrorText(ErrorOfKind(ErrorKind::TooLarge));
      break;
    // The remaining problems concern the manifest's content, so the line number and name are given
    // instead of a system error.
    default:
      reason = FormatText(ReasonText(Reason::SetManifestLine), std::to_string(error.line).c_str(),
                          HostToConsole(error.name.c_str()).c_str());
      break;
  }
  ReportProblem(path, FormatText(ReasonText(Reason::SetManifestUnreadable), reason.c_str()));
  return false;
}

bool LoadMtreeBeside(const std::string& base_path, std::optional<MtreeListing>& mtree) {
  std::string path = ResolveExistingName(MtreePathFor(base_path).c_str());
  mtree.emplace();
  ManifestError error;
  if (mtree->Load(path, error)) return true;
  // Done before the test for absence, so the optional is empty on both the quiet and the reported
  // way out.
  mtree.reset();
  if (error.problem == ManifestProblem::CannotOpen && Error(error.error).Is(ErrorKind::NotFound))
    return true;
  // A line without a name is told by its number; the other causes are told by their error, with
  // TooLarge given a made-up one.
  std::string reason =
      error.problem == ManifestProblem::NoName
          ? FormatText(ReasonText(Reason::MtreeLine), std::to_string(error.line).c_str())
      : IsNotRegularFileError(error.error)
          ? ReasonText(Reason::NotRegularFile)
          : ErrorText(error.problem == ManifestProblem::TooLarge ? ErrorOfKind(ErrorKind::TooLarge)
                                                                 : Error(error.error));
  ReportProblem(path, reason);
  return false;
}

int ReportUnseen(const VolumeSet& set, const Manifest& manifest,
                 const std::vector<std::string>& passed_over) {
  std::string path = ManifestPathFor(set.BasePath());
  std::vector<std::string> unseen = manifest.Unseen();
  // Names are compared byte for byte as the manifest holds them; conversion for the console comes
  // only when printing. The count returned leaves out the names removed here.
  std::erase_if(unseen, [&](const std::string& name) {
    return std::find(passed_over.begin(), passed_over.end(), name) != passed_over.end();
  });
  for (const std::string& name : unseen) {
    ReportProblem(path, HostToConsole(name.c_str()) + " : " + ReasonText(Reason::SetNotInSet));
  }
  return static_cast<int>(unseen.size());
}

std::string RestoredName(const char* stored_name) {
  // HostName cuts its result to this size and always ends it with a zero, so the array cannot
  // overflow and the return copies a complete string.
  char host[HOST_NAME_MAX_SIZE];
  HostName(stored_name, host);
  return host;
}

ProgressLine::ProgressLine(bool enabled, std::size_t volumes)
    : enabled_(enabled && platform.output_is_terminal()), volumes_(volumes) {}

void ProgressLine::Volume(std::uint32_t number) {
  volume_ = number;
  Show();
}

void ProgressLine::Update(std::uint64_t files, std::uint64_t restored) {
  // Whole megabytes, rounded down: 5242879 bytes give 4 and 5242880 give 5, so many small files
  // cause one redraw per megabyte at most.
  std::uint64_t megabytes = restored >> 20;
  // Stored before the early return, so that a redraw started by Volume shows the current count
  // too.
  files_ = files;
  if (megabytes == megabytes_) return;
  megabytes_ = megabytes;
  Show();
}

void ProgressLine::Show() {
  if (!enabled_) return;
  // Volumes are numbered from 0 inside, so number 0 of a set of 3 shows as "1/3".
  std::string where = std::to_string(volume_ + 1) + "/" + std::to_string(volumes_);
  std::string text =
      FormatText(MessageText(Message::SetProgress), where.c_str(), std::to_string(files_).c_str()) +
      FormatText(ReasonText(Reason::SetProgressMegabytes), std::to_string(megabytes_).c_str());
  platform.print(text.data(), text.size());
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  // Goes back to the line's start, overwrites it with spaces and goes back again, so the next
  // output begins at the left edge. The size less 1 keeps the closing zero byte from being
  // printed.
  static const char BLANK[] = "\r                                                  \r";
  platform.print(BLANK, sizeof BLANK - 1);
  shown_ = false;
}
