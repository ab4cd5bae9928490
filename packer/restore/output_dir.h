// The one place that writes files below a target directory. Every directory
// on the way is opened from the target down without following a link, names
// are found ignoring ASCII case as DOS finds them, an existing file is
// replaced by a new one (never written through a link or a hard link), and
// the caller's protected files and reserved names are never replaced.
#pragma once

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/platform.h"

enum class OutputStatus {
  Done,
  BadPath,       // empty, absolute, or with an empty, "." or ".." component
  CrossesLink,   // a directory on the way is a symbolic link
  NotDirectory,  // a directory on the way exists and is no directory
  IsDirectory,   // the file's own place holds a directory
  Protected,     // the file is a protected file, or the path is reserved
  Replaced,      // the temporary was no longer this run's file when committed
  Failed,        // a system call failed: OutputDir::error() tells why
};

// A directory held open below the target; closed when its last holder (the
// output directory's cache, a file being made in it) lets it go.
class DirHandle {
 public:
  DirHandle(const Platform& platform, int fd) : platform_(platform), fd_(fd) {}
  ~DirHandle();
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  int fd() const { return fd_; }

 private:
  const Platform& platform_;
  int fd_;
};

// A file being written below the target. Write to fd() through the platform
// table; then OutputDir::Commit or OutputDir::Discard it. A temporary is
// locked (flock) until then, so that another run's sweep of leftovers
// passes it over.
class OutputFile {
 public:
  OutputFile() = default;
  // Closes what is open. An uncommitted temporary is removed; a file created
  // under its final name is kept.
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  // The final path below the target, each component as it is on disk (the
  // name of an existing entry matched ignoring case, else the given one).
  std::string path() const { return dir_path_.empty() ? name_ : dir_path_ + "/" + name_; }
  bool is_temporary() const { return !temporary_.empty(); }
  // Whether the final name held a file when this one was made.
  bool replaces() const { return replaces_; }
  // The directory the file is in, open, and the file's current name there
  // (the temporary one until Commit), for a child that must write the file
  // by path and for reading an existing file beside it.
  int dir_fd() const { return dir_fd_; }
  const std::string& final_name() const { return name_; }
  const std::string& written_name() const { return is_temporary() ? temporary_ : name_; }
  std::string written_path() const {
    return dir_path_.empty() ? written_name() : dir_path_ + "/" + written_name();
  }
  // A new descriptor reading the file as written: the temporary by its
  // name, proven to be the file made; a file opened in place, its own
  // descriptor again (sharing its position). -1
  // with errno set.
  int OpenForReading() const;

 private:
  friend class OutputDir;
  void Release();
  // Removes the name this run created, if it still is that file.
  void RemoveCreated();

  const Platform* platform_ = nullptr;  // the output directory's, once it made the file
  int fd_ = -1;
  int lock_fd_ = -1;  // a temporary's lock, kept until it is committed or discarded
  int dir_fd_ = -1;   // dir_'s descriptor
  std::shared_ptr<DirHandle> dir_;
  std::string dir_path_;           // the directory below the target, "" for the target itself
  std::string name_;               // the final name in that directory
  std::string temporary_;          // the name while written, empty when created as name_
  int stop_slot_ = -1;             // the temporary's, so that a stop signal removes it
  unsigned long long device_ = 0;  // the file this run created, so that only it is removed
  unsigned long long inode_ = 0;
  bool replaces_ = false;
};

class OutputDir {
 public:
  // Every call goes through platform.
  explicit OutputDir(const Platform& platform) : platform_(platform) {}
  ~OutputDir();
  OutputDir(const OutputDir&) = delete;
  OutputDir& operator=(const OutputDir&) = delete;

  // Opens the target: "." for the current directory. When create_missing is
  // set, a missing target (its last component) is created. A link given as
  // the target is followed: that is the user's own choice of directory.
  OutputStatus Open(const char* target, bool create_missing);
  int fd() const { return fd_; }
  const Platform& platform() const { return platform_; }

  // The file open on fd (or with this identity) is never replaced: the
  // volume being read, the other volumes of the set.
  bool Protect(int fd);
  void Protect(unsigned long long device, unsigned long long inode);
  // A path below the target that is never written, nor anything below it,
  // ignoring case: the work file, its record, the lock file.
  void Reserve(std::string_view path);
  // BASE.N for any decimal N, ignoring case, and anything below it: the
  // volumes of a set, existing or still to come, and their floppy images
  // (BASE.N.img, BASE.N.ima).
  void ReserveNumbered(std::string_view base);

  // The caller holds the directory's run lock: a temporary name found in
  // place is a leftover of a killed run, removed and used again, so that
  // running again leaves none behind; unless another run (one holding the
  // lock of a directory above or below) holds it locked.
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }

  // Creates the file at a path below the target ("/" separates components;
  // a missing directory on the way is created). An existing non-directory
  // there is removed first and the file made afresh.
  OutputStatus Create(std::string_view path, OutputFile& file);
  // The same checks, but the file is made under a temporary name in the
  // same directory and an existing file stays until Commit renames the new
  // one into place.
  OutputStatus CreateTemporary(std::string_view path, OutputFile& file);
  // Opens the existing regular file at a path below the target in place,
  // for reading and writing, with the same checks (ENOENT when it or a
  // directory on the way is missing: none is made). Commit only closes it; Discard closes it and
  // leaves it as it is: this run did not make it.
  OutputStatus OpenInPlace(std::string_view path, OutputFile& file);
  // Closes the file and, for a temporary, renames it over the final name
  // (checked again). On failure the temporary is removed.
  OutputStatus Commit(OutputFile& file);
  // Closes a temporary and renames it to its final name with a suffix
  // ("NAME.partial"), only onto a free name: a file already there is left
  // as it is and the temporary removed (Protected).
  OutputStatus CommitBeside(OutputFile& file, std::string_view suffix);
  // Closes the file and removes what this run created for it.
  void Discard(OutputFile& file);
  // Removes from the directory of an open temporary the temporaries that a
  // killed run left there (regular files named as TemporaryName names
  // them), once per directory. One that another run holds locked is being
  // written and stays.
  void RemoveLeftovers(const OutputFile& file);

  // The errno of the last Failed.
  int error() const { return error_; }
  // The path below the target where the last refusal was found: the link,
  // the non-directory, the directory or the protected file.
  const std::string& refused_at() const { return refused_at_; }

 private:
  const Platform& platform_;
  // One directory's names by their case-folded form, built once per run.
  using NameIndex = std::unordered_map<std::string, std::string>;
  struct Found {
    std::string name;  // as on disk, or the name looked for when missing
    bool exists = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    FileKind kind = FileKind::Other;
  };

  // A directory kept open, by the path asked for (the components before a
  // file's name, as given); see OpenParent.
  struct CachedDir {
    std::shared_ptr<DirHandle> dir;
    std::string dir_path;  // as on disk
    unsigned long long used = 0;
  };
  static constexpr std::size_t CACHED_DIRS_MAX = 64;

  // How a file's own place is looked for: Fresh looks at the name itself;
  // Listed trusts the directory's index, once it was listed, to tell a name
  // that was not there (a name made since is then met by the rename onto
  // a free name, which refuses it, and the fresh look that follows).
  enum class Lookup { Fresh, Listed };
  OutputStatus Prepare(std::string_view path, OutputFile& file, Found& found,
                       Lookup lookup = Lookup::Fresh);
  OutputStatus OpenParent(const std::vector<std::string>& components, std::string_view key,
                          OutputFile& file);
  using CreateStep = OutputStatus (OutputDir::*)(std::string_view path, OutputFile& file);
  OutputStatus CreateOnce(std::string_view path, OutputFile& file);
  OutputStatus CreateTemporaryOnce(std::string_view path, OutputFile& file);
  // Locks a new temporary; false with EAGAIN when another name must be
  // tried, else with errno set.
  bool LockTemporary(OutputFile& file);
  void LeaveToSweep(OutputFile& file);
  void RemoveLeftover(int dir_fd, const std::string& name);
  // Runs a create; one that failed with ENOENT in a kept directory (removed
  // meanwhile) is run once more after a fresh walk.
  OutputStatus CreateWithFreshWalkOnce(CreateStep create, std::string_view path, OutputFile& file);
  // Fails with errno, letting go of what the file holds.
  OutputStatus FailReleasing(OutputFile& file);
  OutputStatus EnterDirectory(int& dir_fd, std::string& dir_path, const std::string& component);
  OutputStatus Find(int dir_fd, const std::string& dir_path, const std::string& name, Found& found,
                    Lookup lookup = Lookup::Fresh);
  NameIndex* IndexOf(int dir_fd, const std::string& dir_path);
  void Remember(const std::string& dir_path, const std::string& name);
  bool IsProtected(unsigned long long device, unsigned long long inode) const;
  bool IsReserved(std::string_view path) const;
  OutputStatus Fail(int error);
  // Closes a written file before it is put in place; a failed close
  // discards it and leaves errno set.
  bool CloseBeforePlacing(OutputFile& file);
  OutputStatus Refuse(OutputStatus status, const std::string& dir_path, const std::string& name);

  int fd_ = -1;
  int error_ = 0;
  std::string refused_at_;
  std::vector<std::pair<unsigned long long, unsigned long long>> protected_;
  std::vector<std::string> reserved_;                   // case-folded
  std::vector<std::string> reserved_numbered_;          // case-folded bases
  std::unordered_map<std::string, NameIndex> indexes_;  // by directory path below the target
  std::unordered_map<std::string, CachedDir> dirs_;
  unsigned long long dir_clock_ = 0;
  bool parent_was_cached_ = false;  // the last Prepare found its directory kept
  unsigned next_temporary_ = 0;
  std::unordered_map<std::string, bool> swept_;  // directories cleared of leftovers
  bool exclusive_ = false;
  bool make_missing_ = true;  // a missing directory on the way is made
};

// Whether a file name has the form of a temporary name.
bool IsTemporaryName(std::string_view name);

// The temporary name tried for a file's given attempt: ".NAME.kelvor-NNNNNN",
// with NAME shortened so that the whole fits a file name.
std::string TemporaryName(std::string_view name, unsigned attempt);
