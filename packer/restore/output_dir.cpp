// Writing files below a target directory without ever leaving it; see
// output_dir.h.
#include "restore/output_dir.h"

#include <cerrno>
#include <cstdio>

#include "format/ascii.h"
#include "format/names.h"
#include "format/volume_name.h"
#include "platform/platform.h"
#include "restore/own_files.h"
#include "set/floppy_image.h"

namespace {

// Attempts at a free temporary name before giving up: each one that exists
// (a leftover of a killed run, or a name planted there) is skipped.
constexpr unsigned TEMPORARY_ATTEMPTS = 1000;
// What the name part of a temporary name is cut to, leaving room for the
// dot and the suffix within the 255 bytes of a file name.
constexpr std::size_t TEMPORARY_NAME_PART_MAX = 200;

// Splits a path at "/"; false when a component is empty, "." or "..".
bool SplitPath(std::string_view path, std::vector<std::string>& components) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string_view component =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    if (component.empty() || component == "." || component == "..") return false;
    components.emplace_back(component);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool SameIdentity(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Removes a temporary that a killed run left: a regular file that no live
// run holds locked, and still the one the lock was taken on. A run only
// creates new names, so the name cannot turn into a live file meanwhile.
void RemoveUnlockedLeftover(const Platform& platform, int dir_fd, const char* name) {
  int fd = platform.open_at(dir_fd, name, OpenHow::ReadNoFollow);
  if (fd < 0) return;
  FileInfo held, named;
  if (platform.stat_fd(fd, &held) && held.kind == FileKind::Regular && platform.lock_file(fd) &&
      platform.stat_at(dir_fd, name, &named, Links::NotFollowed) && SameIdentity(held, named)) {
    platform.unlink_at(dir_fd, name, false);
  }
  platform.close(fd);
}

// Whether a folded path is the folded prefix or lies below it.
bool IsAtOrBelow(const std::string& path, const std::string& prefix) {
  return path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '/');
}

void AddToIndex(const char* name, void* context) {
  auto& index = *static_cast<std::unordered_map<std::string, std::string>*>(context);
  auto [it, added] = index.try_emplace(AsciiLowerCase(name), name);
  // Of several names equal but for case, the smallest in byte order, so the
  // choice does not depend on the directory's order.
  if (!added && it->second > name) it->second = name;
}

}  // namespace

std::string TemporaryName(std::string_view name, unsigned attempt) {
  char suffix[32];
  (void)std::snprintf(suffix, sizeof suffix, ".kelvor-%06u", attempt);
  std::string temporary = ".";
  temporary.append(name.substr(0, TEMPORARY_NAME_PART_MAX));
  temporary.append(suffix);
  return temporary;
}

// --- DirHandle ---

DirHandle::~DirHandle() {
  platform_.close(fd_);
}

// --- OutputFile ---

OutputFile::~OutputFile() {
  if (is_temporary()) RemoveCreated();
  Release();
}

OutputFile::OutputFile(OutputFile&& other) noexcept {
  *this = std::move(other);
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (is_temporary()) RemoveCreated();
    Release();
    fd_ = std::exchange(other.fd_, -1);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    platform_ = other.platform_;
    dir_ = std::move(other.dir_);
    dir_path_ = std::move(other.dir_path_);
    name_ = std::move(other.name_);
    temporary_ = std::move(other.temporary_);
    stop_slot_ = std::exchange(other.stop_slot_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    replaces_ = other.replaces_;
    other.temporary_.clear();
  }
  return *this;
}

int OutputFile::OpenForReading() const {
  if (!is_temporary()) return platform_->duplicate(fd_);
  int fd = OpenRegularAt(*platform_, dir_fd_, temporary_.c_str());
  if (fd < 0) return -1;
  FileInfo st;
  if (!platform_->stat_fd(fd, &st) || st.device != device_ || st.inode != inode_) {
    platform_->close(fd);
    errno = EAGAIN;  // no longer the file this run made
    return -1;
  }
  return fd;
}

void OutputFile::Release() {
  // Given up before the directory is closed: the slot names the file
  // relative to it.
  KeepOnStopSignal(stop_slot_);
  stop_slot_ = -1;
  if (fd_ >= 0) platform_->close(fd_);
  if (lock_fd_ >= 0) platform_->close(lock_fd_);
  dir_.reset();
  fd_ = lock_fd_ = dir_fd_ = -1;
  temporary_.clear();
}

void OutputFile::RemoveCreated() {
  if (dir_fd_ < 0) return;
  const std::string& created = is_temporary() ? temporary_ : name_;
  FileInfo st;
  // Whatever replaced the file since (a user's own) is left alone.
  if (platform_->stat_at(dir_fd_, created.c_str(), &st, Links::NotFollowed) &&
      st.device == device_ && st.inode == inode_) {
    platform_->unlink_at(dir_fd_, created.c_str(), false);
  }
}

// --- OutputDir ---

OutputDir::~OutputDir() {
  if (fd_ >= 0) platform_.close(fd_);
}

OutputStatus OutputDir::Open(const char* target, bool create_missing) {
  if (fd_ >= 0) platform_.close(fd_);
  fd_ = -1;
  indexes_.clear();
  dirs_.clear();
  if (target[0] == '\0') return OutputStatus::BadPath;
  if (create_missing && !platform_.make_dir_at(WORKING_DIRECTORY, target) && errno != EEXIST) {
    return Fail(errno);
  }
  // Opening "TARGET/." follows a link given as the target itself, while the
  // entry opened last, ".", is no link.
  std::string opened = std::string(target) + "/.";
  fd_ = platform_.open_dir_at(WORKING_DIRECTORY, opened.c_str());
  if (fd_ < 0) return Fail(errno);
  return OutputStatus::Done;
}

bool OutputDir::Protect(int fd) {
  FileInfo st;
  if (!platform_.stat_fd(fd, &st)) return false;
  Protect(st.device, st.inode);
  return true;
}

void OutputDir::Protect(unsigned long long device, unsigned long long inode) {
  protected_.emplace_back(device, inode);
}

void OutputDir::Reserve(std::string_view path) {
  reserved_.push_back(AsciiLowerCase(path));
}

void OutputDir::ReserveNumbered(std::string_view base) {
  reserved_numbered_.push_back(AsciiLowerCase(base));
}

OutputStatus OutputDir::Create(std::string_view path, OutputFile& file) {
  return CreateWithFreshWalkOnce(&OutputDir::CreateOnce, path, file);
}

OutputStatus OutputDir::CreateTemporary(std::string_view path, OutputFile& file) {
  return CreateWithFreshWalkOnce(&OutputDir::CreateTemporaryOnce, path, file);
}

OutputStatus OutputDir::CreateWithFreshWalkOnce(CreateStep create, std::string_view path,
                                                OutputFile& file) {
  OutputStatus status = (this->*create)(path, file);
  if (status != OutputStatus::Failed || error_ != ENOENT || !parent_was_cached_) return status;
  dirs_.clear();
  return (this->*create)(path, file);
}

OutputStatus OutputDir::FailReleasing(OutputFile& file) {
  int error = errno;
  file.Release();
  return Fail(error);
}

OutputStatus OutputDir::CreateOnce(std::string_view path, OutputFile& file) {
  Found found;
  OutputStatus status = Prepare(path, file, found);
  if (status != OutputStatus::Done) return status;
  // Removing first breaks a hard link or a symbolic link instead of writing
  // through it; the exclusive create then refuses whatever appears in between.
  if (found.exists && !platform_.unlink_at(file.dir_fd_, found.name.c_str(), false) &&
      errno != ENOENT) {
    return FailReleasing(file);
  }
  file.fd_ = platform_.create_excl_at(file.dir_fd_, found.name.c_str(), 0666);
  if (file.fd_ < 0) {
    return FailReleasing(file);
  }
  FileInfo st;
  if (!platform_.stat_fd(file.fd_, &st)) {
    return FailReleasing(file);
  }
  file.device_ = st.device;
  file.inode_ = st.inode;
  Remember(file.dir_path_, found.name);
  return OutputStatus::Done;
}

OutputStatus OutputDir::CreateTemporaryOnce(std::string_view path, OutputFile& file) {
  Found found;
  // The temporary is put in place by a rename onto a free name, or after a
  // fresh look: the index may answer for a name that was not there.
  OutputStatus status = Prepare(path, file, found, Lookup::Listed);
  if (status != OutputStatus::Done) return status;
  file.replaces_ = found.exists;
  for (unsigned attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    // Under the run lock the first name is always the same, a leftover of a
    // killed run is removed (never followed), and the name used again.
    unsigned number = exclusive_ ? attempt : next_temporary_++;
    std::string temporary = TemporaryName(found.name, number);
    if (exclusive_ && attempt == 0) RemoveLeftover(file.dir_fd_, temporary);
    file.fd_ = CreateNewRemovedOnStopAt(file.dir_fd_, temporary.c_str(), &file.stop_slot_);
    if (file.fd_ < 0) {
      if (errno != EEXIST) break;
      continue;
    }
    file.temporary_ = temporary;
    if (LockTemporary(file)) return OutputStatus::Done;
    if (errno != EAGAIN) return Fail(errno);
  }
  return FailReleasing(file);
}

// Before its lock is taken, a new temporary may be taken for a leftover by
// another run's sweep, which removes it under that lock: the file is looked
// at once locked, and one with no name left is left to that sweep (EAGAIN,
// another name is tried). Where the file system has no locks, the file goes
// unlocked as it always did. The lock is kept on a second descriptor, so
// that it holds from the close that reports the last write error to the
// rename. False with the file let go and errno set.
bool OutputDir::LockTemporary(OutputFile& file) {
  bool locked = platform_.lock_file(file.fd_);
  if (!locked && (errno == EWOULDBLOCK || errno == EAGAIN)) {
    LeaveToSweep(file);
    return false;
  }
  FileInfo st;
  if (!platform_.stat_fd(file.fd_, &st)) {
    int error = errno;
    // Without its identity the file cannot be told from another one, so
    // it is removed by name while still surely ours.
    platform_.unlink_at(file.dir_fd_, file.temporary_.c_str(), false);
    file.Release();
    errno = error;
    return false;
  }
  file.device_ = st.device;
  file.inode_ = st.inode;
  if (!locked) return true;
  if (st.links == 0) {
    LeaveToSweep(file);
    return false;
  }
  file.lock_fd_ = platform_.duplicate(file.fd_);
  if (file.lock_fd_ < 0) {
    int error = errno;
    platform_.unlink_at(file.dir_fd_, file.temporary_.c_str(), false);
    file.Release();
    errno = error;
    return false;
  }
  return true;
}

// Lets go of a new temporary another run's sweep took, keeping its
// directory for the next name: its name is no longer this run's to remove.
void OutputDir::LeaveToSweep(OutputFile& file) {
  KeepOnStopSignal(file.stop_slot_);
  file.stop_slot_ = -1;
  platform_.close(file.fd_);
  file.fd_ = -1;
  file.temporary_.clear();
  errno = EAGAIN;
}

// The name a run under the directory's lock uses first: a regular file
// there is a killed run's leftover unless another run holds it locked;
// anything else (a link planted there) is removed, never followed.
void OutputDir::RemoveLeftover(int dir_fd, const std::string& name) {
  FileInfo st;
  if (!platform_.stat_at(dir_fd, name.c_str(), &st, Links::NotFollowed) ||
      st.kind == FileKind::Directory)
    return;
  if (st.kind == FileKind::Regular) {
    RemoveUnlockedLeftover(platform_, dir_fd, name.c_str());
  } else {
    platform_.unlink_at(dir_fd, name.c_str(), false);
  }
}

bool OutputDir::CloseBeforePlacing(OutputFile& file) {
  if (file.fd_ < 0) return true;
  bool closed = platform_.close(file.fd_);
  file.fd_ = -1;
  if (closed) return true;
  int error = errno;
  Discard(file);
  errno = error;
  return false;
}

OutputStatus OutputDir::OpenInPlace(std::string_view path, OutputFile& file) {
  Found found;
  make_missing_ = false;
  OutputStatus status = Prepare(path, file, found);
  make_missing_ = true;
  if (status != OutputStatus::Done) return status;
  if (!found.exists) {
    errno = ENOENT;
    return FailReleasing(file);
  }
  file.fd_ = OpenRegularForUpdateAt(platform_, file.dir_fd_, found.name.c_str());
  if (file.fd_ < 0) return FailReleasing(file);
  // Opened without a check between the look and the open: what is open
  // must be the file found, still unprotected.
  FileInfo st;
  if (!platform_.stat_fd(file.fd_, &st)) return FailReleasing(file);
  if (st.device != found.device || st.inode != found.inode) {
    errno = EAGAIN;
    return FailReleasing(file);
  }
  return OutputStatus::Done;
}

OutputStatus OutputDir::Commit(OutputFile& file) {
  if (!CloseBeforePlacing(file)) return Fail(errno);
  if (!file.is_temporary()) {
    file.Release();
    return OutputStatus::Done;
  }
  // A temporary removed or swapped for something else (a link out of the
  // target) while it was written is not renamed into place: what took its
  // name is left alone.
  FileInfo named;
  if (!platform_.stat_at(file.dir_fd_, file.temporary_.c_str(), &named, Links::NotFollowed) ||
      named.kind != FileKind::Regular || named.device != file.device_ ||
      named.inode != file.inode_) {
    refused_at_ = JoinPath(file.dir_path_, file.temporary_);
    Discard(file);
    return OutputStatus::Replaced;
  }
  // Onto a name that was free, the rename itself refuses whatever took it
  // meanwhile, at no cost of a check; then, or where the file system cannot
  // tell, the check below is made.
  if (!file.replaces_ && platform_.rename_new_at(file.dir_fd_, file.temporary_.c_str(),
                                                 file.dir_fd_, file.name_.c_str())) {
    Remember(file.dir_path_, file.name_);
    file.temporary_.clear();
    file.Release();
    return OutputStatus::Done;
  }
  // The final place is checked again: it may have changed while the file
  // was written.
  Found found;
  OutputStatus status = Find(file.dir_fd_, file.dir_path_, file.name_, found);
  if (status == OutputStatus::Done && found.exists) {
    if (found.kind == FileKind::Directory) {
      status = Refuse(OutputStatus::IsDirectory, file.dir_path_, found.name);
    } else if (IsProtected(found.device, found.inode)) {
      status = Refuse(OutputStatus::Protected, file.dir_path_, found.name);
    }
  }
  if (status == OutputStatus::Done && !platform_.rename_at(file.dir_fd_, file.temporary_.c_str(),
                                                           file.dir_fd_, file.name_.c_str())) {
    status = Fail(errno);
  }
  if (status != OutputStatus::Done) {
    Discard(file);
    return status;
  }
  Remember(file.dir_path_, file.name_);
  file.temporary_.clear();
  file.Release();
  return OutputStatus::Done;
}

OutputStatus OutputDir::CommitBeside(OutputFile& file, std::string_view suffix) {
  if (!file.is_temporary()) {
    Discard(file);
    return OutputStatus::Failed;
  }
  std::string name = file.name_ + std::string(suffix);
  if (IsReserved(JoinPath(file.dir_path_, name))) {
    refused_at_ = JoinPath(file.dir_path_, name);
    Discard(file);
    return OutputStatus::Protected;
  }
  if (!CloseBeforePlacing(file)) return Fail(errno);
  FileInfo there;
  if (platform_.rename_new_at(file.dir_fd_, file.temporary_.c_str(), file.dir_fd_, name.c_str())) {
    Remember(file.dir_path_, name);
    file.name_ = name;
    file.temporary_.clear();
    file.Release();
    return OutputStatus::Done;
  }
  int error = errno;
  // Where the file system cannot tell a free name, it is looked at first.
  if (error == EINVAL &&
      !platform_.stat_at(file.dir_fd_, name.c_str(), &there, Links::NotFollowed) &&
      errno == ENOENT &&
      platform_.rename_at(file.dir_fd_, file.temporary_.c_str(), file.dir_fd_, name.c_str())) {
    Remember(file.dir_path_, name);
    file.name_ = name;
    file.temporary_.clear();
    file.Release();
    return OutputStatus::Done;
  }
  refused_at_ = JoinPath(file.dir_path_, name);
  Discard(file);
  return error == EEXIST || error == EINVAL ? OutputStatus::Protected : Fail(error);
}

namespace {

struct Leftovers {
  std::vector<std::string> names;
};

void CollectLeftover(const char* name, void* context) {
  if (IsTemporaryName(name)) static_cast<Leftovers*>(context)->names.emplace_back(name);
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view MARK = ".kelvor-";
  constexpr std::size_t DIGITS = 6;
  if (name.size() < 1 + 1 + MARK.size() + DIGITS || name[0] != '.') return false;
  std::string_view tail = name.substr(name.size() - DIGITS);
  for (char c : tail) {
    if (c < '0' || c > '9') return false;
  }
  return name.substr(name.size() - DIGITS - MARK.size(), MARK.size()) == MARK;
}

void OutputDir::RemoveLeftovers(const OutputFile& file) {
  if (file.dir_fd_ < 0 || !swept_.emplace(file.dir_path_, true).second) return;
  Leftovers leftovers;
  if (!platform_.list_dir(file.dir_fd_, ".", CollectLeftover, &leftovers)) return;
  for (const std::string& name : leftovers.names) {
    if (name == file.temporary_) continue;
    FileInfo st;
    if (platform_.stat_at(file.dir_fd_, name.c_str(), &st, Links::NotFollowed) &&
        st.kind == FileKind::Regular) {
      RemoveUnlockedLeftover(platform_, file.dir_fd_, name.c_str());
    }
  }
}

void OutputDir::Discard(OutputFile& file) {
  if (file.fd_ >= 0) platform_.close(file.fd_);
  file.fd_ = -1;
  file.RemoveCreated();
  file.Release();
}

// Checks the path, walks to its directory (creating what is missing) and
// finds the file's own place; file holds the directory open on success.
OutputStatus OutputDir::Prepare(std::string_view path, OutputFile& file, Found& found,
                                Lookup lookup) {
  file = OutputFile{};  // an uncommitted temporary it held is removed
  file.platform_ = &platform_;
  refused_at_.clear();
  std::vector<std::string> components;
  if (fd_ < 0 || path.empty() || !SplitPath(path, components)) return OutputStatus::BadPath;
  if (IsReserved(path)) {
    refused_at_ = std::string(path);
    return OutputStatus::Protected;
  }

  std::size_t name = HostLastComponentStart(path);
  OutputStatus status =
      OpenParent(components, name == 0 ? std::string_view() : path.substr(0, name - 1), file);
  if (status != OutputStatus::Done) return status;
  status = Find(file.dir_fd_, file.dir_path_, components.back(), found, lookup);
  if (status == OutputStatus::Done && found.exists) {
    if (found.kind == FileKind::Directory) {
      status = Refuse(OutputStatus::IsDirectory, file.dir_path_, found.name);
    } else if (IsProtected(found.device, found.inode)) {
      status = Refuse(OutputStatus::Protected, file.dir_path_, found.name);
    }
  }
  if (status != OutputStatus::Done) {
    file.Release();
    file.dir_path_.clear();
    return status;
  }
  file.name_ = found.name;
  return OutputStatus::Done;
}

// Gives the file the directory its name is in, walked from the target down
// as Prepare describes, or kept open from an earlier walk: files of one
// directory then cost no walk at all. A kept directory that was renamed or
// swapped for a link since is still the directory this run opened, so the
// file goes into it and never through the link; one that was removed fails
// the create, which then walks afresh.
OutputStatus OutputDir::OpenParent(const std::vector<std::string>& components, std::string_view key,
                                   OutputFile& file) {
  std::string wanted(key);
  auto kept = dirs_.find(wanted);
  parent_was_cached_ = kept != dirs_.end();
  if (parent_was_cached_) {
    kept->second.used = ++dir_clock_;
    file.dir_ = kept->second.dir;
    file.dir_fd_ = file.dir_->fd();
    file.dir_path_ = kept->second.dir_path;
    return OutputStatus::Done;
  }
  int dir_fd = platform_.open_dir_at(fd_, ".");
  if (dir_fd < 0) return Fail(errno);
  std::string dir_path;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    OutputStatus status = EnterDirectory(dir_fd, dir_path, components[i]);
    if (status != OutputStatus::Done) {
      platform_.close(dir_fd);
      return status;
    }
  }
  auto dir = std::make_shared<DirHandle>(platform_, dir_fd);
  if (dirs_.size() >= CACHED_DIRS_MAX) {
    auto oldest = dirs_.begin();
    for (auto it = dirs_.begin(); it != dirs_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    dirs_.erase(oldest);
  }
  dirs_[wanted] = CachedDir{dir, dir_path, ++dir_clock_};
  file.dir_ = std::move(dir);
  file.dir_fd_ = dir_fd;
  file.dir_path_ = std::move(dir_path);
  return OutputStatus::Done;
}

// Moves dir_fd one directory down, into the component (created when
// missing); refuses a link or a non-directory however it was found.
OutputStatus OutputDir::EnterDirectory(int& dir_fd, std::string& dir_path,
                                       const std::string& component) {
  Found found;
  OutputStatus status = Find(dir_fd, dir_path, component, found);
  if (status != OutputStatus::Done) return status;
  if (!found.exists && !make_missing_) return Fail(ENOENT);
  if (!found.exists) {
    if (platform_.make_dir_at(dir_fd, found.name.c_str())) {
      Remember(dir_path, found.name);
    } else if (errno != EEXIST) {  // made by someone else meanwhile: opened below
      return Fail(errno);
    }
  } else if (found.kind == FileKind::SymbolicLink) {
    return Refuse(OutputStatus::CrossesLink, dir_path, found.name);
  } else if (found.kind != FileKind::Directory) {
    return Refuse(OutputStatus::NotDirectory, dir_path, found.name);
  }
  // Never through a link again: the entry may have been swapped for one since.
  int next = platform_.open_dir_at(dir_fd, found.name.c_str());
  if (next < 0) {
    if (errno == ELOOP) return Refuse(OutputStatus::CrossesLink, dir_path, found.name);
    if (errno == ENOTDIR) return Refuse(OutputStatus::NotDirectory, dir_path, found.name);
    return Fail(errno);
  }
  platform_.close(dir_fd);
  dir_fd = next;
  dir_path = JoinPath(dir_path, found.name);
  return OutputStatus::Done;
}

// The exact name first, then a name equal to it ignoring case from the
// directory's index. The entry found is described, never followed.
OutputStatus OutputDir::Find(int dir_fd, const std::string& dir_path, const std::string& name,
                             Found& found, Lookup lookup) {
  found = Found{};
  found.name = name;
  if (lookup == Lookup::Listed) {
    auto listed = indexes_.find(dir_path);
    if (listed != indexes_.end() && listed->second.count(AsciiLowerCase(name)) == 0) {
      return OutputStatus::Done;
    }
  }
  FileInfo st;
  if (!platform_.stat_at(dir_fd, name.c_str(), &st, Links::NotFollowed)) {
    if (errno != ENOENT) return Fail(errno);
    NameIndex* index = IndexOf(dir_fd, dir_path);
    if (!index) return Fail(errno);
    auto it = index->find(AsciiLowerCase(name));
    if (it == index->end()) return OutputStatus::Done;
    if (!platform_.stat_at(dir_fd, it->second.c_str(), &st, Links::NotFollowed)) {
      if (errno != ENOENT) return Fail(errno);
      index->erase(it);  // removed since the index was built
      return OutputStatus::Done;
    }
    found.name = it->second;
  }
  found.exists = true;
  found.device = st.device;
  found.inode = st.inode;
  found.kind = st.kind;
  return OutputStatus::Done;
}

// The directory is listed on first use only and kept up to date with what
// this run creates, so that many files in one directory cost one listing.
OutputDir::NameIndex* OutputDir::IndexOf(int dir_fd, const std::string& dir_path) {
  auto it = indexes_.find(dir_path);
  if (it != indexes_.end()) return &it->second;
  NameIndex index;
  if (!platform_.list_dir(dir_fd, ".", AddToIndex, &index)) return nullptr;
  return &indexes_.emplace(dir_path, std::move(index)).first->second;
}

void OutputDir::Remember(const std::string& dir_path, const std::string& name) {
  auto it = indexes_.find(dir_path);
  if (it != indexes_.end()) AddToIndex(name.c_str(), &it->second);
}

bool OutputDir::IsProtected(unsigned long long device, unsigned long long inode) const {
  for (const auto& [protected_device, protected_inode] : protected_) {
    if (device == protected_device && inode == protected_inode) return true;
  }
  return false;
}

bool OutputDir::IsReserved(std::string_view path) const {
  std::string folded = AsciiLowerCase(path);
  for (const std::string& reserved : reserved_) {
    if (IsAtOrBelow(folded, reserved)) return true;
  }
  if (reserved_numbered_.empty()) return false;
  // BASE.N, or the volume's floppy image "BASE.N.IMG", as the path's first
  // component, whatever the number's form.
  std::string_view first = std::string_view(folded).substr(0, folded.find('/'));
  VolumeName volume;
  if (ParseVolumeName(first, volume, IMAGE_SUFFIXES) == VolumeNameForm::NoNumber) return false;
  for (const std::string& base : reserved_numbered_) {
    if (volume.base == base) return true;
  }
  return false;
}

OutputStatus OutputDir::Fail(int error) {
  error_ = error;
  return OutputStatus::Failed;
}

OutputStatus OutputDir::Refuse(OutputStatus status, const std::string& dir_path,
                               const std::string& name) {
  refused_at_ = JoinPath(dir_path, name);
  return status;
}
