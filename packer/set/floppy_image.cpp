// Writing a volume into a floppy image and reading it back, with mtools as
// child processes. The tools get an environment set here and reach the
// image through a descriptor kelvor holds, never by a name they could
// expand.
#include "set/floppy_image.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/ascii.h"
#include "format/names.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/image_formats.h"
#include "set/zipped_image.h"

namespace {

constexpr const char* MTOOLS_PACKAGE = "mtools";
constexpr int DOS_BASE_MAX = 8;
// A volume in an image has a 16-bit number: five digits at most.
constexpr int IMAGE_VOLUME_NUMBER_MAX = 32767;
constexpr int VOLUME_DIGITS_MAX = 5;
constexpr std::size_t BOOT_SECTOR_BYTES = 512;

constexpr const char* DOS_DEVICE_NAMES[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1", "COM2", "COM3",
    "COM4", "COM5", "COM6", "COM7", "COM8",   "COM9", "LPT1", "LPT2",
    "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8", "LPT9",
};

bool IsDosNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

unsigned Le16(const unsigned char* p) {
  return p[0] | (p[1] << 8);
}

// The boot sector of a FAT disk: a jump, a BIOS parameter block whose sizes
// are ones a FAT file system can have, and the 0x55 0xAA signature.
bool LooksLikeBootSector(const unsigned char* b) {
  if (b[0] != 0xEB && b[0] != 0xE9) return false;
  if (b[510] != 0x55 || b[511] != 0xAA) return false;
  unsigned bytes_per_sector = Le16(b + 11);
  unsigned sectors_per_cluster = b[13];
  bool sector_ok = bytes_per_sector >= 512 && bytes_per_sector <= 4096 &&
                   (bytes_per_sector & (bytes_per_sector - 1)) == 0;
  bool cluster_ok =
      sectors_per_cluster != 0 && (sectors_per_cluster & (sectors_per_cluster - 1)) == 0;
  unsigned media = b[21];
  return sector_ok && cluster_ok && Le16(b + 14) >= 1 && (b[16] == 1 || b[16] == 2) &&
         (media == 0xF0 || media >= 0xF8);
}

// The tools' whole environment, set here: no user configuration
// (~/.mtoolsrc, MTOOLS_* variables) changes what they write, the check that
// would refuse a disk made elsewhere is off, and the names they print are
// read in the C locale. PATH and TZ are ours: where a tool finds what it
// runs, and the zone of the dates it stamps.
class MtoolsEnvironment {
 public:
  MtoolsEnvironment() {
    for (const char* name : {"PATH", "TZ"}) {
      if (const char* value = std::getenv(name))
        entries_.push_back(std::string(name) + "=" + value);
    }
    // No user configuration file is found under this home.
    entries_.push_back("HOME=/dev/null");
    entries_.push_back("LC_ALL=C");
    entries_.push_back("MTOOLS_SKIP_CHECK=1");
    for (const std::string& entry : entries_) pointers_.push_back(entry.c_str());
    pointers_.push_back(nullptr);
  }
  const char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<const char*> pointers_;
};

// A tool's complaint on one line: its lines joined, trailing blanks gone.
std::string OneLine(const std::string& complaint) {
  std::string line;
  std::size_t start = 0;
  while (start < complaint.size()) {
    std::size_t end = complaint.find('\n', start);
    if (end == std::string::npos) end = complaint.size();
    std::string part = complaint.substr(start, end - start);
    while (!part.empty() && (part.back() == '\r' || part.back() == ' ' || part.back() == '\t')) {
      part.pop_back();
    }
    if (!part.empty()) line += (line.empty() ? "" : "; ") + part;
    start = end + 1;
  }
  return line;
}

// Whether mtools takes a path as the file it names: it expands a name
// holding $, `, ~, wildcards or braces through a shell, and reads
// "NAME@@OFFSET" as a place inside the file. Only these bytes are sure.
bool IsPlainForMtools(std::string_view path) {
  for (char c : path) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 std::strchr("/._-+,", c) != nullptr;
    if (!plain || c == '\0') return false;
  }
  return !path.empty();
}

// The name mtools is given for the image open on fd (path: its name here):
// the descriptor itself, passed as CHILD_PASSED_FD, so that no name of the
// user's is read by a tool; the path only where /dev/fd is missing and the
// path is plain.
FloppyFailure ImageNameForTool(const std::string& path, const std::string& subject,
                               std::string& handed) {
  if (platform.descriptor_paths()) {
    handed = "/dev/fd/" + std::to_string(CHILD_PASSED_FD);
    return {};
  }
  if (IsPlainForMtools(path)) {
    handed = path;
    return {};
  }
  return {Reason::ImageNameForTool, subject, MTOOLS_PACKAGE, {}};
}

// Runs an mtools program on an image open on image_fd (given to it by the
// name ImageNameForTool made); subject names the file in a failure.
FloppyFailure RunMtools(std::vector<const char*> argv, const std::string& subject, int image_fd,
                        int stdin_fd, int stdout_fd, std::string* output = nullptr) {
  const MtoolsEnvironment environment;
  argv.push_back(nullptr);
  ToolCall call;
  call.argv = argv.data();
  call.envp = environment.get();
  call.stdin_fd = stdin_fd;
  call.stdout_fd = stdout_fd;
  call.pass_fd = image_fd;
  ToolResult result = platform.run_tool(call);
  if (output) *output = result.output;

  const char* tool = argv[0];
  switch (result.outcome) {
    case ToolOutcome::NotFound:
      return {Reason::ToolMissing, tool, MTOOLS_PACKAGE, {}};
    case ToolOutcome::CannotStart:
      return {Reason::ToolCannotStart, subject, tool, std::strerror(result.code)};
    case ToolOutcome::Signalled:
      return {Reason::ToolKilled, subject, tool, std::to_string(result.code)};
    case ToolOutcome::Exited:
      if (result.code == 0) return {};
      std::string said = OneLine(result.complaint);
      if (said.empty()) {
        return {Reason::ToolExitStatus, subject, tool, std::to_string(result.code)};
      }
      return {Reason::ToolFailed, subject, tool, said};
  }
  // An outcome the runner does not give: never taken for success.
  return {Reason::ToolCannotStart, subject, tool, std::strerror(EINVAL)};
}

// Names tried for an image being made before giving up.
constexpr int IMAGE_TEMPORARY_TRIES = 100;

// A new file beside the image, under a name of kelvor's own, removed if a
// stop signal ends the run: its descriptor (write only), or -1 with errno
// set. *slot is its stop-removal slot.
int CreateImageTemporary(const std::string& image, std::string& temporary, int* slot) {
  std::string dir(HostDirectoryPart(image));
  for (int n = 0; n < IMAGE_TEMPORARY_TRIES; ++n) {
    temporary = dir + ".kelvor-image." + std::to_string(n) + ".tmp";
    int fd = CreateNewRemovedOnStop(temporary.c_str(), slot);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool IsDosVolumeName(std::string_view base) {
  if (base.empty() || base.size() > DOS_BASE_MAX) return false;
  for (char c : base) {
    if (!IsDosNameChar(c)) return false;
  }
  std::string upper = AsciiUpperCase(base);
  for (const char* device : DOS_DEVICE_NAMES) {
    if (upper == device) return false;
  }
  return true;
}

FloppyFailure CheckDosVolumeName(std::string_view base) {
  if (IsDosVolumeName(base)) return {};
  return {Reason::BadDosName, std::string(base), {}, {}};
}

std::string DosVolumeName(std::string_view base, int number) {
  return AsciiUpperCase(base) + "." + std::to_string(number);
}

std::string ImageLabel(int number) {
  return "DISK" + std::to_string(number + 1);
}

FloppyFailure WriteVolumeImage(const char* volume_path, const char* image_path,
                               const FloppyFormat& format, std::string_view base, int number) {
  if (FloppyFailure bad = CheckDosVolumeName(base)) return bad;
  if (number < 0 || number > IMAGE_MAX_VOLUME) {
    return {Reason::TooManyVolumes, volume_path, {}, {}};
  }

  int volume = OpenByDosName(volume_path, OpenHow::Read);
  if (volume < 0) return {Reason::FileUnreadable, volume_path, std::strerror(errno), {}};
  long long length = platform.file_length(volume);
  if (length < 0) {
    FloppyFailure failure = {Reason::FileUnreadable, volume_path, std::strerror(errno), {}};
    platform.close(volume);
    return failure;
  }
  if (length > OneFileCapacity(format)) {
    platform.close(volume);
    return {Reason::VolumeTooLarge, volume_path, std::to_string(format.kilobytes),
            std::to_string(OneFileCapacity(format))};
  }

  // The image is made under a name of kelvor's own beside it and renamed
  // into place whole: a failure or a stop never leaves a short image under
  // the user's name, and the tools never read that name.
  std::string image = ResolveExistingName(image_path);
  std::string temporary;
  int slot = -1;
  int created = CreateImageTemporary(image, temporary, &slot);
  if (created < 0) {
    FloppyFailure failure = {Reason::FileUnwritable, image_path, std::strerror(errno), {}};
    platform.close(volume);
    return failure;
  }

  std::string kilobytes = std::to_string(format.kilobytes);
  std::string label = ImageLabel(number);
  std::string handed;
  FloppyFailure failure = ImageNameForTool(temporary, image_path, handed);
  if (!failure) {
    failure = RunMtools(
        {"mformat", "-C", "-i", handed.c_str(), "-f", kilobytes.c_str(), "-v", label.c_str(), "::"},
        image_path, created, -1, -1);
  }
  if (!failure) {
    // The volume comes in on standard input: the file whose size was checked.
    std::string target = "::" + DosVolumeName(base, number);
    failure = RunMtools({"mcopy", "-i", handed.c_str(), "-", target.c_str()}, image_path, created,
                        volume, -1);
  }
  platform.close(volume);
  if (!platform.close(created) && !failure) {
    failure = {Reason::FileUnwritable, image_path, std::strerror(errno), {}};
  }
  if (!failure && !RenameByDosName(temporary.c_str(), image.c_str())) {
    failure = {Reason::FileUnwritable, image_path, std::strerror(errno), {}};
  }
  if (failure) {
    RemoveRemovedOnStop(temporary.c_str(), slot);
  } else {
    KeepOnStopSignal(slot);
  }
  return failure;
}

bool IsFloppyImage(std::string_view path, const unsigned char* first, std::size_t n) {
  for (std::string_view suffix : IMAGE_SUFFIXES) {
    if (EndsWithIgnoringAsciiCase(path, suffix)) return true;
  }
  return first && n >= BOOT_SECTOR_BYTES && LooksLikeBootSector(first);
}

int VolumeNumberOfName(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return -1;
  // mcopy would take these as wildcards, and "/" as a directory.
  if (name.substr(0, dot).find_first_of("*?[]/") != std::string_view::npos) return -1;
  if (name.size() - dot - 1 > VOLUME_DIGITS_MAX) return -1;
  VolumeName volume;
  VolumeNameForm form = ParseVolumeName(name, volume, {}, NumberDot::First);
  if (form != VolumeNameForm::Volume && form != VolumeNameForm::LeadingZero) return -1;
  return volume.number <= IMAGE_VOLUME_NUMBER_MAX ? static_cast<int>(volume.number) : -1;
}

namespace {

FloppyFailure ExtractFromOpenImage(const std::string& image, int image_fd, const char* image_path,
                                   int out_fd, ImageVolume* volume) {
  std::string handed;
  if (FloppyFailure failure = ImageNameForTool(image, image_path, handed)) return failure;
  std::string listing;
  // Bare listing of the root directory, hidden files included: "::/NAME"
  // a line, directories ending in "/".
  if (FloppyFailure failure = RunMtools({"mdir", "-a", "-b", "-i", handed.c_str(), "::/"},
                                        image_path, image_fd, -1, -1, &listing)) {
    return failure;
  }

  std::vector<std::string> found;
  int number = -1;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string_view line(listing.data() + start, end - start);
    start = end + 1;
    constexpr std::string_view ROOT = "::/";
    if (line.substr(0, ROOT.size()) != ROOT || line.back() == '/') continue;
    std::string_view name = line.substr(ROOT.size());
    int n = VolumeNumberOfName(name);
    if (n < 0) continue;
    found.emplace_back(name);
    number = n;
  }
  if (found.empty()) return {Reason::NoVolumeInImage, image_path, {}, {}};
  if (found.size() > 1) {
    std::string names;
    for (const std::string& name : found) names += (names.empty() ? "" : ", ") + name;
    return {Reason::SeveralVolumesInImage, image_path, names, {}};
  }

  std::string source = "::/" + found.front();
  if (FloppyFailure failure = RunMtools({"mcopy", "-i", handed.c_str(), source.c_str(), "-"},
                                        image_path, image_fd, -1, out_fd)) {
    return failure;
  }
  if (volume) *volume = {found.front(), number};
  return {};
}

}  // namespace

FloppyFailure ExtractVolumeFromImage(const char* image_path, int out_fd, ImageVolume* volume) {
  // Every format, raw included, is read through libdsk into a raw image of
  // this run's own, from which the tools read the file system.
  RawImage raw;
  if (FloppyFailure failure = ReadImageSectors(image_path, false, raw, nullptr)) return failure;
  FloppyFailure failure = ExtractFromOpenImage(raw.path, raw.fd, image_path, out_fd, volume);
  ReleaseRawImage(raw);
  return failure;
}

namespace {

// Tries this many names for a temporary volume before giving up.
constexpr int TEMP_NAME_TRIES = 1000;

// A new temporary file for an image's volume: its path and an open
// descriptor, or -1 with errno set.
int CreateTempVolume(std::string& temp_path) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir = tmpdir && *tmpdir ? tmpdir : "/tmp";
  for (int n = 0; n < TEMP_NAME_TRIES; ++n) {
    temp_path = dir + "/kelvor-volume." + std::to_string(n);
    int fd = platform.create_excl_at(WORKING_DIRECTORY, temp_path.c_str(), 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// ready: the image already read into a raw image (released here), or null.
FloppyFailure OpenImageVolume(const char* path, OpenedVolume& opened, RawImage* ready = nullptr) {
  std::string temp;
  int out = CreateTempVolume(temp);
  if (out < 0) {
    if (ready) ReleaseRawImage(*ready);
    return {Reason::FileUnwritable, temp, std::strerror(errno), {}};
  }
  FloppyFailure failure;
  if (ready) {
    failure = ExtractFromOpenImage(ready->path, ready->fd, path, out, &opened.inside);
    ReleaseRawImage(*ready);
  } else {
    failure = ExtractVolumeFromImage(path, out, &opened.inside);
  }
  if (!platform.close(out) && !failure) {
    failure = {Reason::FileUnwritable, temp, std::strerror(errno), {}};
  }
  if (!failure) {
    opened.fd = OpenByDosName(temp.c_str(), OpenHow::Read);
    if (opened.fd < 0) failure = {Reason::FileUnreadable, temp, std::strerror(errno), {}};
  }
  // Open or not, the name goes now: the descriptor keeps the bytes.
  RemoveByDosName(temp.c_str());
  if (failure) return failure;
  opened.length = platform.file_length(opened.fd);
  opened.from_image = true;
  return {};
}

}  // namespace

namespace {

FloppyFailure OpenVolume(const char* path, OpenedVolume& opened, bool archives);

// A file holding one volume or image in an archive (a zipped image): that
// member, read from a temporary copy. *done is false when it is none.
FloppyFailure OpenOnlyMember(const char* path, OpenedVolume& opened, bool* done) {
  std::string member;
  int slot = -1;
  FloppyFailure failure = UnpackOnlyMember(path, member, &slot, done);
  if (failure || !*done) return failure;
  // An archive inside is not opened again: one level only.
  failure = OpenVolume(member.c_str(), opened, false);
  RemoveRemovedOnStop(member.c_str(), slot);
  if (failure.name == member) failure.name = path;
  return failure;
}

}  // namespace

FloppyFailure OpenVolumeOrImage(const char* path, OpenedVolume& opened) {
  return OpenVolume(path, opened, true);
}

namespace {

FloppyFailure OpenVolume(const char* path, OpenedVolume& opened, bool archives) {
  opened = {};
  int fd = OpenByDosName(path, OpenHow::Read);
  if (fd < 0) return {Reason::FileUnreadable, path, std::strerror(errno), {}};
  unsigned char first[BOOT_SECTOR_BYTES];
  ssize_t got = platform.read(fd, first, sizeof first);
  if (got < 0) {
    FloppyFailure failure = {Reason::FileUnreadable, path, std::strerror(errno), {}};
    platform.close(fd);
    return failure;
  }
  auto n = static_cast<std::size_t>(got);
  if (archives && CannotStartVolume(first, n)) {
    bool done = false;
    FloppyFailure failure = OpenOnlyMember(path, opened, &done);
    if (failure || done) {
      platform.close(fd);
      return failure;
    }
  }
  if (IsFloppyImage(path, first, n)) {
    platform.close(fd);
    return OpenImageVolume(path, opened);
  }
  // An image of another format, whatever its name: offered to libdsk when
  // its first bytes can begin no volume.
  if (CannotStartVolume(first, n)) {
    platform.close(fd);
    RawImage raw;
    bool not_an_image = false;
    if (FloppyFailure failure = ReadImageSectors(path, true, raw, &not_an_image)) return failure;
    if (!not_an_image) return OpenImageVolume(path, opened, &raw);
    fd = -1;
  }
  // A plain volume: opened again, to be read from its first byte.
  if (fd >= 0) platform.close(fd);
  opened.fd = OpenByDosName(path, OpenHow::Read);
  if (opened.fd < 0) return {Reason::FileUnreadable, path, std::strerror(errno), {}};
  opened.length = platform.file_length(opened.fd);
  return {};
}

}  // namespace
