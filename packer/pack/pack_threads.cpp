// The packing run on worker threads. A window of workers + 1 jobs moves
// along the script: this thread plans each item (its stored name, its host
// path) and later writes it, the workers turn the file into its stream (or
// its copy for a stored item) in memory, or in a temporary file when the
// file is large. Writing goes strictly in script order, through the entry
// steps the one-process-per-file run uses, so the volumes come out the same.
#include "pack/pack_threads.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec.h"
#include "format/names.h"
#include "messages.h"
#include "options.h"
#include "pack/pack_item.h"
#include "pack/pack_manifest.h"
#include "pack/script.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/volume.h"

namespace {

constexpr std::size_t COPY_BLOCK = 65536;
// Names tried for a temporary before giving up.
constexpr int TEMPORARY_ATTEMPTS = 1000;
// Every temporary starts with these bytes, its data after them: a later run
// removes a file so named only when it holds them, never a user's.
constexpr char TEMPORARY_PREFIX[] = "_.j";
constexpr std::string_view TEMPORARY_MARK = "kelvor -j temporary\n";

enum class Outcome {
  Ready,             // the data is in memory or in the temporary file
  SourceFailed,      // the file cannot be opened
  SourceReadFailed,  // a read of the file failed
  SourceNotRegular,  // the file became a directory, a FIFO or a device since the check
  TemporaryFailed,   // the temporary file cannot be created or written
  Stopped,           // the run ended first
};

struct Job {
  ItemPlan plan;
  std::string host_path;
  bool done = false;  // set by the worker, under the crew's lock
  Outcome outcome = Outcome::Ready;
  std::string stream;     // the data, when it is held in memory
  std::string temporary;  // the file holding the data, when it is ours
  int stop_slot = -1;     // the temporary's slot among the files a stop signal removes
  std::string failed_temporary;
  int error = 0;  // errno of a temporary file's failure
  long long length = 0;
  long long read_length = 0;  // bytes read from the file
  Sha256Digest digest{};      // of the bytes read, for the manifest
  FileFacts facts;            // the time and mode of the file read
  tosk::EncodeResult encoded;
  bool stored_instead = false;  // compressed first, then stored (--store-incompressible)
};

std::atomic<unsigned> temporary_serial{0};

// A new file next to the work file, never one that exists already,
// removed if a stop signal ends the run, and marked as a temporary.
int CreateTemporary(std::string& path, std::string& tried, int& stop_slot) {
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    tried = TEMPORARY_PREFIX + std::to_string(++temporary_serial);
    int fd = CreateNewRemovedOnStop(tried.c_str(), &stop_slot);
    if (fd >= 0) {
      path = tried;
      if (!platform.write(fd, TEMPORARY_MARK.data(), TEMPORARY_MARK.size())) {
        int error = errno;
        platform.close(fd);
        errno = error;
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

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
bool IsMarkedTemporary(const char* name) {
  int fd = OpenByDosName(name, OpenHow::Source);
  if (fd < 0) return false;
  char head[TEMPORARY_MARK.size()];
  ssize_t got = platform.read(fd, head, sizeof head);
  platform.close(fd);
  return got == static_cast<ssize_t>(sizeof head) &&
         std::string_view(head, sizeof head) == TEMPORARY_MARK;
}

void CollectMarkedTemporary(const char* name, void* context) {
  if (IsTemporaryName(name) && IsMarkedTemporary(name)) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(name);
  }
}

// Removes the job's temporary file, if it has one.
void RemoveTemporary(Job& job) {
  if (job.temporary.empty()) return;
  RemoveRemovedOnStop(job.temporary.c_str(), job.stop_slot);
  job.stop_slot = -1;
  job.temporary.clear();
}

class Crew;
Crew* active_crew = nullptr;

class Crew {
 public:
  explicit Crew(int workers) : slots_(static_cast<std::size_t>(workers) + 1) {
    active_crew = this;
    // Ctrl-C or a closed session must not leave the temporaries behind: a
    // later run cannot tell them from a user's files.
    InstallStopHandlers();
    end_run_cleanup = [] {
      if (active_crew) active_crew->Stop();
    };
    StartWorkers(workers);
  }
  ~Crew() { Stop(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Plans further items from items until the window is full or the script
  // has ended.
  void Refill(Script::Cursor& items) {
    while (!script_ended_ && planned_ - written_ < slots_.size()) {
      std::string_view item;
      if (!items.Next(item)) {
        script_ended_ = true;
        break;
      }
      Job& job = Slot(planned_);
      job = Job{};
      job.plan = PlanItem(item);
      if (job.plan.check == NameCheck::Ok) {
        job.host_path = ItemHostPath(job.plan.path);
      }
      {
        std::lock_guard lock(mutex_);
        ++planned_;
      }
      work_ready_.notify_one();
    }
  }

  // The next job in script order once its worker is done; null at the end.
  // With no worker this thread does the job itself.
  Job* WaitFront() {
    if (written_ == planned_) return nullptr;
    Job& job = Slot(written_);
    if (threads_.empty()) {
      if (!own_tools_) own_tools_ = std::make_unique<Tools>();
      if (job.plan.check == NameCheck::Ok) Produce(job, *own_tools_);
      job.done = true;
      return &job;
    }
    std::unique_lock lock(mutex_);
    job_done_.wait(lock, [&] { return job.done; });
    return &job;
  }

  void PopFront() {
    Job& job = Slot(written_);
    std::string().swap(job.stream);
    ++written_;
  }

  // Stops the workers (a running file is abandoned at its next block) and
  // removes every temporary file still there.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (PlatformThread* thread : threads_) platform.join_thread(thread);
    threads_.clear();
    for (Job& job : slots_) RemoveTemporary(job);
    if (active_crew == this) {
      active_crew = nullptr;
      end_run_cleanup = nullptr;
    }
  }

 private:
  // What one worker turns files into streams with.
  struct Tools {
    tosk::Encoder encoder{options.best ? tosk::Parse::Best : tosk::Parse::Greedy};
    std::vector<unsigned char> block = std::vector<unsigned char>(COPY_BLOCK);
    Sha256 sha;
  };

  Job& Slot(std::size_t index) { return slots_[index % slots_.size()]; }

  // As many workers as the system lets start, up to the number asked for:
  // none at all leaves the work to this thread. It happens before anything
  // is written, and the user hears of it.
  void StartWorkers(int workers) {
    while (threads_.size() < static_cast<std::size_t>(workers)) {
      PlatformThread* thread = platform.start_thread(RunWorker, this);
      if (!thread) break;
      threads_.push_back(thread);
    }
    int error = errno;
    if (threads_.size() == static_cast<std::size_t>(workers)) return;
    std::string reason =
        FormatText(ReasonText(Reason::FewerThreads), std::to_string(threads_.size()).c_str(),
                   std::to_string(workers).c_str(), std::strerror(error));
    PrintDetail("-j", reason.c_str());
  }

  static void RunWorker(void* crew) { static_cast<Crew*>(crew)->Work(); }

  void Work() {
    Tools tools;
    for (;;) {
      Job* job;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return stopping_ || claimed_ < planned_; });
        if (stopping_) return;
        job = &Slot(claimed_++);
      }
      // A name that cannot be stored ends the run when its turn comes; its
      // file is never read.
      if (job->plan.check == NameCheck::Ok) Produce(*job, tools);
      {
        std::lock_guard lock(mutex_);
        job->done = true;
      }
      job_done_.notify_all();
    }
  }

  // The file's stream, or its copy when it is stored; with
  // --store-incompressible a stream not smaller than the file is dropped
  // and the file read again as a copy, as the run without -j does.
  void Produce(Job& job, Tools& tools) {
    Fill(job, tools, job.plan.compress);
    if (job.outcome != Outcome::Ready || !StoreInstead(job.plan, job.length, job.read_length)) {
      return;
    }
    RemoveTemporary(job);
    std::string().swap(job.stream);
    job.length = job.read_length = 0;
    job.plan = StoredPlan(job.plan);
    job.stored_instead = true;
    Fill(job, tools, false);
  }

  // The manifest's digest is of the bytes read here, the ones packed.
  void Fill(Job& job, Tools& tools, bool compress) {
    // The script was checked before the first volume; a file swapped for a
    // device since (/dev/zero) would be read without end, a FIFO waited on.
    int in = OpenByDosName(job.host_path.c_str(), OpenHow::Source);
    if (in < 0) {
      job.error = errno;
      job.outcome =
          (errno == EISDIR || errno == EINVAL) ? Outcome::SourceNotRegular : Outcome::SourceFailed;
      return;
    }
    long long size = platform.file_length(in);
    const bool hashing = PackManifestWanted();
    if (hashing) {
      FileInfo st;
      if (platform.stat_fd(in, &st)) job.facts = FileFactsOf(st);
      tools.sha.Finish();  // afresh
    }
    int out = -1;
    if (size > spill_threshold_) {
      out = CreateTemporary(job.temporary, job.failed_temporary, job.stop_slot);
      if (out < 0) {
        job.error = errno;
        platform.close(in);
        job.outcome = Outcome::TemporaryFailed;
        return;
      }
    } else if (size > 0) {
      // Room for the stream's worst case: one flag byte per eight literals.
      job.stream.reserve(static_cast<std::size_t>(size + size / 8 + 16));
    }

    bool read_failed = false;
    bool write_failed = false;
    const tosk::Reader read = [&](unsigned char* buffer, std::size_t n) -> std::ptrdiff_t {
      if (stopping_) return -1;
      ssize_t got = platform.read(in, buffer, n);
      if (got < 0) {
        read_failed = true;
        job.error = errno;
      }
      if (got > 0) {
        job.read_length += got;
        if (hashing) tools.sha.Update(buffer, static_cast<std::size_t>(got));
      }
      return got;
    };
    const tosk::Writer write = [&](const unsigned char* data, std::size_t n) {
      if (stopping_) return false;
      if (out < 0) {
        job.stream.append(reinterpret_cast<const char*>(data), n);
      } else if (!platform.write(out, data, n)) {
        job.error = errno;
        write_failed = true;
        return false;
      }
      job.length += static_cast<long long>(n);
      return true;
    };
    if (compress) {
      job.encoded = tools.encoder.Encode(read, write);
    } else {
      for (;;) {
        std::ptrdiff_t got = read(tools.block.data(), tools.block.size());
        if (got <= 0 || !write(tools.block.data(), static_cast<std::size_t>(got))) break;
      }
    }
    platform.close(in);
    if (hashing) {
      job.digest = tools.sha.Finish();
      job.facts.size = static_cast<std::uint64_t>(job.read_length);
    }
    if (out >= 0 && !platform.close(out) && !write_failed) {
      job.error = errno;
      write_failed = true;
    }
    if (write_failed) job.failed_temporary = job.temporary;

    if (stopping_) {
      job.outcome = Outcome::Stopped;
    } else if (read_failed) {
      job.outcome = Outcome::SourceReadFailed;
    } else if (write_failed) {
      job.outcome = Outcome::TemporaryFailed;
    } else {
      job.outcome = Outcome::Ready;
    }
  }

  std::vector<Job> slots_;
  const long long spill_threshold_ = SpillThreshold();
  std::vector<PlatformThread*> threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  // Jobs counted from the script's start: planned by this thread, claimed
  // by a worker, written into the volumes.
  std::size_t planned_ = 0;
  std::size_t claimed_ = 0;
  std::size_t written_ = 0;
  bool script_ended_ = false;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Tools> own_tools_;  // with no worker, this thread's
};

// Host text line by line, so that names are shown safely while the line
// ends stay line ends.
void PrintHost(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t stop = end == std::string::npos ? text.size() : end;
    std::string shown = HostToConsole(text.substr(start, stop - start).c_str());
    if (end != std::string::npos) shown += '\n';
    platform.print(shown.data(), shown.size());
    start = stop + 1;
  }
}

// What tosk prints about the file, or one line naming it.
void Report(const Job& job, bool quiet) {
  if (quiet) {
    PrintHost(job.plan.path + "\n");
    return;
  }
  if (!job.plan.compress && !job.stored_instead) return;  // a copy prints nothing
  PrintHost(tosk::NameLines(job.plan.path, WORK_FILE));
  if (job.encoded.textsize != 0) {
    PrintHost(tosk::SizeLines(job.encoded.textsize, job.encoded.codesize));
  }
}

// The file could not be compressed or copied: what tosk or the copy prints
// about it, then the message of a failed command.
[[noreturn]] void FailSource(const Job& job) {
  if (job.plan.compress) {
    if (job.outcome == Outcome::SourceReadFailed) {
      PrintHost(tosk::NameLines(job.plan.path, WORK_FILE));
    }
    PrintHost("??? " + job.plan.path + "\n");
  }
  PrintMessage(Message::CommandFailed);
  if (job.outcome != Outcome::Stopped) {
    PrintDetail(job.plan.path.c_str(),
                FormatText(ReasonText(Reason::FileUnreadable), std::strerror(job.error)).c_str());
  }
  FailPackRun();
}

void WriteJob(Job& job, bool quiet) {
  RequireStorableName(job.plan);
  switch (job.outcome) {
    case Outcome::Ready:
      break;
    case Outcome::SourceFailed:
    case Outcome::SourceReadFailed:
    case Outcome::Stopped:
      FailSource(job);
    case Outcome::SourceNotRegular:
      PrintMessage(Message::CommandFailed);
      PrintDetail(job.plan.path.c_str(),
                  ReasonText(job.error == EISDIR ? Reason::IsDirectory : Reason::NotRegularFile));
      FailPackRun();
    case Outcome::TemporaryFailed:
      PrintMessage(Message::CannotWrite, HostText{job.failed_temporary.c_str()},
                   std::strerror(job.error));
      FailPackRun();
  }
  if (PackManifestWanted()) AddPackedFile(job.plan.name, job.digest, job.facts);
  Report(job, quiet);
  if (job.temporary.empty()) {
    StoreItemData(job.plan, job.length, reinterpret_cast<const unsigned char*>(job.stream.data()));
    return;
  }
  work_handle = OpenByDosName(job.temporary.c_str(), OpenHow::Read);
  if (work_handle < 0 ||
      !platform.seek(work_handle, static_cast<long long>(TEMPORARY_MARK.size()))) {
    PrintMessage(Message::CannotRead, HostText{job.temporary.c_str()}, std::strerror(errno));
    FailPackRun();
  }
  StoreItemData(job.plan, job.length, nullptr);
  platform.close(work_handle);
  work_handle = -1;
  RemoveTemporary(job);
}

}  // namespace

long long SpillThreshold() {
  const char* text = std::getenv("KELVOR_SPILL_BYTES");
  if (!text || !*text) return SPILL_THRESHOLD;
  long long bytes = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9' || bytes > SPILL_THRESHOLD) return SPILL_THRESHOLD;
    bytes = bytes * 10 + (*c - '0');
  }
  return bytes > 0 && bytes <= SPILL_THRESHOLD ? bytes : SPILL_THRESHOLD;
}

int WorkerCount(int requested) {
  long long count = requested > 0 ? requested : std::thread::hardware_concurrency();
  if (count < 1) count = 1;
  return count > MAX_WORKERS ? MAX_WORKERS : static_cast<int>(count);
}

void RemoveKilledRunTemporaries() {
  std::vector<std::string> found;
  (void)platform.list_dir(WORKING_DIRECTORY, ".", CollectMarkedTemporary, &found);
  std::size_t removed = 0;
  for (const std::string& name : found) {
    if (RemoveByDosName(name.c_str())) ++removed;
  }
  if (removed == 0) return;
  std::string reason =
      FormatText(ReasonText(Reason::KilledRunTemporaries), std::to_string(removed).c_str());
  PrintDetail(found.front().c_str(), reason.c_str());
}

void PackScriptOnThreads(int workers, bool quiet) {
  // The threads start before anything is written: a run that cannot start
  // them has touched no file yet.
  Crew crew(workers < 1 ? 1 : workers);
  StartPackRun();
  Script::Cursor items = RunScript().Items();
  for (;;) {
    crew.Refill(items);
    PollEscapeBetweenItems();
    Job* job = crew.WaitFront();
    if (!job) break;
    WriteJob(*job, quiet);
    crew.PopFront();
  }
  CloseVolume();
  crew.Stop();
}
