// The messages of floppy formats and images, in French and English, as code
// page 437 texts; kept apart from the main table until the two are joined.
#pragma once

#include <string>

enum class FloppyMessage {
  None,                   // no failure
  UnknownDiskSize,        // %s the valid sizes
  BadDosName,             // the base name cannot name a DOS file
  TooManyVolumes,         // a volume number beyond what an 8.3 name holds
  VolumeTooLarge,         // %s the disk size in KB, %s the bytes it holds
  CannotRead,             // %s the reason
  CannotWrite,            // %s the reason
  ToolMissing,            // %s the Debian package
  ToolCannotStart,        // %s the tool, %s the reason
  ToolFailed,             // %s the tool, %s its complaint
  ToolExitStatus,         // %s the tool, %s its exit status (it said nothing)
  ToolKilled,             // %s the tool, %s the signal number
  NoVolumeInImage,        // the image's root directory holds no NAME.N file
  SeveralVolumesInImage,  // %s the volume files found
  // Packing into images (--image):
  ImageVolumeTooLarge,  // the volume; %s the item that makes it so, %s the disk size in KB
  ImageDiffers,         // the image; %s the volume it does not give back
  PlanChanged,          // a volume that differs from the plan made before packing
  ImageNeedsDisk,       // --image without --disk
};

// A failure as a detail line will show it: the file or text it concerns
// and the reason, whose %s the arguments fill. Name and arguments are host
// strings (paths, a tool's complaint).
struct FloppyFailure {
  FloppyMessage message = FloppyMessage::None;
  std::string name;
  std::string arg1;
  std::string arg2;

  explicit operator bool() const { return message != FloppyMessage::None; }
};

// The reason's text in the current language ("/e": English), unfilled.
const char* FloppyMessageText(FloppyMessage message);

// "kelvor: NAME: reason\n" in the current language, as code page 437 bytes
// (the host strings converted as HostToConsole does).
std::string FloppyDetailLine(const FloppyFailure& failure);
