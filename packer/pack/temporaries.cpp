// The -j road's temporary files: made, marked, and found again after a
// killed run.
#include "pack/temporaries.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"
#include "platform/dos_names.h"
#include "platform/platform.h"

namespace {

// Names tried for a temporary before giving up.
constexpr int TEMPORARY_ATTEMPTS = 1000;
// How the temporaries are named: the prefix and a serial number.
constexpr char TEMPORARY_PREFIX[] = "_.j";

}  // namespace

std::shared_ptr<Temporary> CreateTemporary(const Platform& platform, std::atomic<unsigned>& serial,
                                           std::string& tried) {
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    tried = TEMPORARY_PREFIX + std::to_string(++serial);
    int stop_slot = -1;
    int fd = CreateNewRemovedOnStop(tried.c_str(), &stop_slot);
    if (fd >= 0) {
      auto temporary = std::make_shared<Temporary>(platform, tried, fd, stop_slot);
      if (platform.write(fd, TEMPORARY_MARK.data(), TEMPORARY_MARK.size())) return temporary;
      int error = errno;
      temporary.reset();
      errno = error;
      return nullptr;
    }
    if (errno != EEXIST) return nullptr;
  }
  errno = EEXIST;
  return nullptr;
}

namespace {

// A name the temporaries take: the prefix and a serial number.
bool IsTemporaryName(std::string_view name) {
  std::string_view prefix = TEMPORARY_PREFIX;
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether the file named so begins with the mark. A FIFO or a device is not
// even opened for reading.
bool IsMarkedTemporary(const Platform& platform, const char* name) {
  int fd = OpenByDosName(name, OpenHow::Source);
  if (fd < 0) return false;
  char head[TEMPORARY_MARK.size()];
  ssize_t got = platform.read(fd, head, sizeof head);
  platform.close(fd);
  return got == static_cast<ssize_t>(sizeof head) &&
         std::string_view(head, sizeof head) == TEMPORARY_MARK;
}

// Collects into the run's list the names of marked temporaries.
struct MarkedTemporaries {
  const Platform& platform;
  std::vector<std::string> found;
};

void CollectMarkedTemporary(const char* name, void* context) {
  auto* marked = static_cast<MarkedTemporaries*>(context);
  if (IsTemporaryName(name) && IsMarkedTemporary(marked->platform, name)) {
    marked->found.emplace_back(name);
  }
}

}  // namespace

void RemoveKilledRunTemporaries(const Platform& platform) {
  MarkedTemporaries marked{platform, {}};
  (void)platform.list_dir(WORKING_DIRECTORY, ".", CollectMarkedTemporary, &marked);
  const std::vector<std::string>& found = marked.found;
  std::size_t removed = 0;
  for (const std::string& name : found) {
    if (RemoveByDosName(name.c_str())) ++removed;
  }
  if (removed == 0) return;
  std::string reason =
      FormatText(ReasonText(Reason::KilledRunTemporaries), std::to_string(removed).c_str());
  PrintDetail(found.front().c_str(), reason.c_str());
}
