// The temporary files of the -j road: a file of the run's own next to the
// work file holding the data of jobs that memory does not hold, marked at
// its start so that a later run can tell it from a user's file, and removed
// on a stop signal by its own slot.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

// Every temporary starts with these bytes, its data after them: a later run
// removes a file so named only when it holds them, never a user's.
constexpr std::string_view TEMPORARY_MARK = "kelvor -j temporary\n";

// A temporary file of the run's own holding the data of one job, or of
// every job one worker spilled when the whole script is kept: removed when
// its last job has been written (or the run ends).
class Temporary {
 public:
  Temporary(const Platform& platform, std::string path, int fd, int stop_slot)
      : platform_(platform), path_(std::move(path)), fd_(fd), stop_slot_(stop_slot) {}
  ~Temporary() {
    platform_.close(fd_);
    RemoveRemovedOnStop(path_.c_str(), stop_slot_);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // Where the next data goes, counted from the end of the mark.
  long long end() const { return end_; }
  bool Append(const unsigned char* data, std::size_t n) {
    if (!platform_.write(fd_, data, n)) return false;
    end_ += static_cast<long long>(n);
    return true;
  }
  // Drops what was appended since offset (a stream given up for the copy).
  bool CutBackTo(long long offset) {
    if (!platform_.set_length(fd_, static_cast<long long>(TEMPORARY_MARK.size()) + offset) ||
        !platform_.seek(fd_, static_cast<long long>(TEMPORARY_MARK.size()) + offset)) {
      return false;
    }
    end_ = offset;
    return true;
  }

 private:
  const Platform& platform_;
  std::string path_;
  int fd_;
  int stop_slot_;
  long long end_ = 0;
};

// A new file next to the work file, never one that exists already,
// removed if a stop signal ends the run, and marked as a temporary; null
// with errno set and the name tried when it cannot be made. The names are
// numbered from serial, which the caller keeps for its temporaries.
std::shared_ptr<Temporary> CreateTemporary(const Platform& platform, std::atomic<unsigned>& serial,
                                           std::string& tried);

// Removes the temporaries a killed run (SIGKILL, a power cut) left in the
// current directory, whose lock this run holds, so no live run owns them:
// files named as this program names them and holding its mark at their
// start, nothing else. One line tells how many went.
void RemoveKilledRunTemporaries(const Platform& platform);
