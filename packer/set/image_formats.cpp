// Reading a floppy image of any format through libdsk into a raw sector
// image. libdsk opens files by name with its own calls, so it is handed a
// private copy of the image, never the user's file: it cannot write there,
// a name of the user's cannot be read by it as a device or a command, and
// the bytes it reads are the bytes checked here.
#include "set/image_formats.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// libdsk's header uses size_t without including its definition.
#include <stddef.h>
// clang-format off
#include <libdsk.h>
// clang-format on

#include "format/ascii.h"
#include "format/entry.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/bounded_copy.h"

namespace {

constexpr std::size_t COPY_CHUNK = 64 * 1024;
constexpr int TEMPORARY_TRIES = 1000;
// Sector sizes a floppy controller can give: 128 << 0 .. 128 << 6.
constexpr std::size_t SECTOR_BYTES_MIN = 128;
constexpr std::size_t SECTOR_BYTES_MAX = 8192;
// A raw file with this suffix is read as CFI, whose files carry no mark.
constexpr std::string_view CFI_SUFFIX = ".cfi";

std::string TemporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

// A new temporary of this run, removed if a stop signal ends it.
int CreateRunTemporary(const char* kind, std::string& path, int* slot) {
  std::string dir = TemporaryDirectory();
  for (int n = 0; n < TEMPORARY_TRIES; ++n) {
    path = dir + "/kelvor-" + kind + "." + std::to_string(n);
    int fd = CreateNewRemovedOnStop(path.c_str(), slot);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Copies the user's file into a private temporary, at most
// IMAGE_FILE_BYTES_MAX bytes. *too_large is set for a larger file.
FloppyFailure CopyImage(const char* path, std::string& copy, int* slot, bool* too_large) {
  *too_large = false;
  int in = OpenByDosName(path, OpenHow::Read);
  if (in < 0) return {Reason::FileUnreadable, path, std::strerror(errno), {}};
  int out = CreateRunTemporary("image", copy, slot);
  if (out < 0) {
    FloppyFailure failure = {Reason::FileUnwritable, copy, std::strerror(errno), {}};
    platform.close(in);
    return failure;
  }
  FloppyFailure failure;
  std::vector<unsigned char> buffer(COPY_CHUNK);
  long long total = 0;
  auto read = [in](unsigned char* data, std::size_t n) -> long long {
    return platform.read(in, data, n);
  };
  switch (CopyBounded(read, out, IMAGE_FILE_BYTES_MAX, &total, buffer.data(), buffer.size())) {
    case CopyEnd::Done:
      break;
    case CopyEnd::ReadFailed:
      failure = {Reason::FileUnreadable, path, std::strerror(errno), {}};
      break;
    case CopyEnd::TooLarge:
      *too_large = true;
      failure = {Reason::ImageTooLarge, path, std::to_string(IMAGE_FILE_BYTES_MAX), {}};
      break;
    case CopyEnd::WriteFailed:
      failure = {Reason::FileUnwritable, copy, std::strerror(errno), {}};
      break;
  }
  platform.close(in);
  if (!platform.close(out) && !failure) {
    failure = {Reason::FileUnwritable, copy, std::strerror(errno), {}};
  }
  if (failure) {
    RemoveRemovedOnStop(copy.c_str(), *slot);
    *slot = -1;
  }
  return failure;
}

// libdsk's reason, where its system error would name a stale errno: a
// format driver that meets a cut or damaged file says "system error".
std::string DskReason(dsk_err_t error, int system_error) {
  if (error == DSK_ERR_SYSERR) {
    if (system_error == 0 || system_error == ENOENT) return "damaged or cut short";
    return std::strerror(system_error);
  }
  const char* text = dsk_strerror(error);
  std::string said = text ? text : "libdsk error " + std::to_string(error);
  if (!said.empty() && said.back() == '.') said.pop_back();
  return said;
}

bool IsRawFamily(const char* driver) {
  if (!driver) return true;
  return std::strncmp(driver, "raw", 3) == 0 || std::strcmp(driver, "logical") == 0;
}

struct Opened {
  DSK_PDRIVER drive = nullptr;
  DSK_GEOMETRY geometry{};
  dsk_err_t open_error = DSK_ERR_OK;
  dsk_err_t geometry_error = DSK_ERR_OK;
  int system_error = 0;
};

Opened OpenWithLibdsk(const std::string& copy, const char* type) {
  Opened opened;
  errno = 0;
  opened.open_error = dsk_open(&opened.drive, copy.c_str(), type, nullptr);
  opened.system_error = errno;
  if (opened.open_error != DSK_ERR_OK) {
    opened.drive = nullptr;
    return opened;
  }
  errno = 0;
  opened.geometry_error = dsk_getgeom(opened.drive, &opened.geometry);
  if (opened.geometry_error == DSK_ERR_SYSERR) opened.system_error = errno;
  return opened;
}

void Close(Opened& opened) {
  if (opened.drive) dsk_close(&opened.drive);
  opened.drive = nullptr;
}

FloppyFailure WriteRawImage(const char* path, Opened& opened, RawImage& raw) {
  const DSK_GEOMETRY& g = opened.geometry;
  std::size_t sector_bytes = g.dg_secsize;
  unsigned long long sectors =
      static_cast<unsigned long long>(g.dg_cylinders) * g.dg_heads * g.dg_sectors;
  if (sector_bytes < SECTOR_BYTES_MIN || sector_bytes > SECTOR_BYTES_MAX || sectors == 0) {
    return {Reason::ImageNotReadable, path, "no floppy geometry", {}};
  }
  if (sectors * sector_bytes > static_cast<unsigned long long>(IMAGE_FILE_BYTES_MAX)) {
    return {Reason::ImageTooLarge, path, std::to_string(IMAGE_FILE_BYTES_MAX), {}};
  }
  raw.fd = CreateRunTemporary("raw", raw.path, &raw.slot);
  if (raw.fd < 0) return {Reason::FileUnwritable, raw.path, std::strerror(errno), {}};
  std::vector<unsigned char> sector(sector_bytes);
  for (unsigned long long n = 0; n < sectors; ++n) {
    errno = 0;
    dsk_err_t error = dsk_lread(opened.drive, &g, sector.data(), static_cast<dsk_lsect_t>(n));
    if (error != DSK_ERR_OK) {
      return {Reason::ImageSectorUnreadable, path, std::to_string(n), DskReason(error, errno)};
    }
    if (!platform.write(raw.fd, sector.data(), sector.size())) {
      return {Reason::FileUnwritable, raw.path, std::strerror(errno), {}};
    }
  }
  return {};
}

}  // namespace

bool CannotStartVolume(const unsigned char* first, std::size_t n) {
  if (n < 2) return false;
  unsigned word = first[0] | (first[1] << 8);
  unsigned name_length = word & ENTRY_NAME_LENGTH_MASK;
  bool both_flags = (word & ENTRY_CONTINUES) && (word & ENTRY_CONTINUATION);
  return both_flags || name_length < 2 || name_length > NAME_FIELD_MAX;
}

FloppyFailure ReadImageSectors(const char* path, bool probe, RawImage& raw, bool* not_an_image) {
  raw = {};
  if (not_an_image) *not_an_image = false;
  std::string copy;
  int copy_slot = -1;
  bool too_large = false;
  if (FloppyFailure failure = CopyImage(path, copy, &copy_slot, &too_large)) {
    // Probing, a file that cannot be copied is read as a volume, which
    // says what is wrong with it, if anything.
    if (probe && not_an_image) {
      *not_an_image = true;
      return {};
    }
    return failure;
  }

  bool named_cfi = EndsWithIgnoringAsciiCase(path, CFI_SUFFIX);
  Opened opened = OpenWithLibdsk(copy, named_cfi ? "cfi" : nullptr);
  bool found = opened.open_error == DSK_ERR_OK && opened.geometry_error == DSK_ERR_OK;
  bool raw_family = opened.drive && IsRawFamily(dsk_drvname(opened.drive));
  FloppyFailure failure;
  if (probe && (!found || raw_family)) {
    // Read as a volume, whose own checks say what is wrong with it.
    Close(opened);
    RemoveRemovedOnStop(copy.c_str(), copy_slot);
    if (not_an_image) *not_an_image = true;
    return {};
  }
  if (!found && raw_family && !named_cfi) {
    // A raw file with no boot sector may be CFI, which has no mark.
    Opened cfi = OpenWithLibdsk(copy, "cfi");
    if (cfi.open_error == DSK_ERR_OK && cfi.geometry_error == DSK_ERR_OK) {
      Close(opened);
      opened = cfi;
      found = true;
    } else {
      Close(cfi);
    }
  }
  if (!found) {
    dsk_err_t error = opened.open_error != DSK_ERR_OK ? opened.open_error : opened.geometry_error;
    std::string why;
    if (raw_family) {
      why = "no image format found: no header libdsk knows, no boot sector";
    } else {
      why = DskReason(error, opened.system_error);
      if (opened.drive) why = std::string(dsk_drvname(opened.drive)) + ": " + why;
    }
    failure = {Reason::ImageNotReadable, path, why, {}};
  } else {
    raw.format = dsk_drvname(opened.drive);
    failure = WriteRawImage(path, opened, raw);
  }
  Close(opened);
  RemoveRemovedOnStop(copy.c_str(), copy_slot);
  if (failure) ReleaseRawImage(raw);
  return failure;
}

void ReleaseRawImage(RawImage& raw) {
  if (raw.fd >= 0) {
    platform.close(raw.fd);
    if (raw.slot >= 0) {
      RemoveRemovedOnStop(raw.path.c_str(), raw.slot);
    } else {
      platform.unlink_at(WORKING_DIRECTORY, raw.path.c_str(), false);
    }
  }
  raw = {};
}
