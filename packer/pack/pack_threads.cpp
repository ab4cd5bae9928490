// The packing run on worker threads. A window of workers + 1 jobs moves
// along the script (or, when the plan comes first, the whole script is one
// window): this thread plans each item (its stored name, its host path) and
// later writes it, the workers turn the file into its stream (or its copy
// for a stored item) in memory, or in a temporary file when the file is
// large or memory holds enough already. Writing goes strictly in script
// order, through the entry steps the one-process-per-file run uses, so the
// volumes come out the same.
#include "pack/pack_threads.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec.h"
#include "format/names.h"
#include "messages.h"
#include "pack/item_producer.h"
#include "pack/pack_item.h"
#include "pack/pack_manifest.h"
#include "pack/pack_plan.h"
#include "pack/pack_run.h"
#include "pack/plan_report.h"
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
// Memory holds the data of at most this many files of the spill threshold's
// size; further data goes to temporary files, however many files wait.
constexpr long long MEMORY_FILES = 16;
// Under an address-space limit: what this thread keeps for itself (the
// script, names, its own encoder when no worker starts, the manifest), and
// what one worker needs beside its stack (its encoder and buffers, more
// with --best's parse window).
constexpr long long WRITER_ROOM = 8LL << 20;
constexpr long long WORKER_TOOLS = 1LL << 20;
constexpr long long WORKER_BEST_TOOLS = 3LL << 20;

enum class Outcome {
  Ready,             // the data is in memory or in the temporary file
  OutOfMemory,       // an allocation failed while it was made
  SourceFailed,      // the file cannot be opened
  SourceReadFailed,  // a read of the file failed
  SourceNotRegular,  // the file became a directory, a FIFO or a device since the check
  SourceChanged,     // a file of the tree is no longer the one the check saw
  TemporaryFailed,   // the temporary file cannot be created or written
  Stopped,           // the run ended first
};

// A temporary file of the run's own holding the data of one job, or of
// every job one worker spilled when the whole script is kept: removed when
// its last job has been written (or the run ends).
class Temporary {
 public:
  Temporary(std::string path, int fd, int stop_slot)
      : path_(std::move(path)), fd_(fd), stop_slot_(stop_slot) {}
  ~Temporary() {
    platform.close(fd_);
    RemoveRemovedOnStop(path_.c_str(), stop_slot_);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  // Where the next data goes, counted from the end of the mark.
  long long end() const { return end_; }
  bool Append(const unsigned char* data, std::size_t n) {
    if (!platform.write(fd_, data, n)) return false;
    end_ += static_cast<long long>(n);
    return true;
  }
  // Drops what was appended since offset (a stream given up for the copy).
  bool CutBackTo(long long offset) {
    if (!platform.set_length(fd_, static_cast<long long>(TEMPORARY_MARK.size()) + offset) ||
        !platform.seek(fd_, static_cast<long long>(TEMPORARY_MARK.size()) + offset)) {
      return false;
    }
    end_ = offset;
    return true;
  }

 private:
  std::string path_;
  int fd_;
  int stop_slot_;
  long long end_ = 0;
};

struct Job {
  ItemPlan plan;
  std::string host_path;
  bool done = false;  // set by the worker, under the crew's lock
  Outcome outcome = Outcome::Ready;
  std::string stream;  // the data, when it is held in memory
  long long held = 0;  // bytes of memory counted for it
  // The file holding the data, when it is in one, and where it begins there.
  std::shared_ptr<Temporary> temporary;
  long long temporary_offset = 0;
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
// removed if a stop signal ends the run, and marked as a temporary; null
// with errno set and the name tried when it cannot be made.
std::shared_ptr<Temporary> CreateTemporary(std::string& tried) {
  for (int attempt = 0; attempt < TEMPORARY_ATTEMPTS; ++attempt) {
    tried = TEMPORARY_PREFIX + std::to_string(++temporary_serial);
    int stop_slot = -1;
    int fd = CreateNewRemovedOnStop(tried.c_str(), &stop_slot);
    if (fd >= 0) {
      auto temporary = std::make_shared<Temporary>(tried, fd, stop_slot);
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

class Crew;
Crew* active_crew = nullptr;

// How far the crew reads ahead of the writing.
enum class Window {
  Moving,       // workers + 1 jobs
  WholeScript,  // every job, so that the plan of their data comes first
  Lengths,      // every job, its data counted and dropped (the dry run)
};

class Crew {
 public:
  Crew(const PackRun& run, int workers, Window window)
      : run_(run),
        window_(window == Window::Moving ? static_cast<std::size_t>(workers) + 1 : 0),
        lengths_only_(window == Window::Lengths) {
    active_crew = this;
    // Ctrl-C or a closed session must not leave the temporaries behind: a
    // later run cannot tell them from a user's files.
    InstallStopHandlers();
    end_run_cleanup = [] {
      if (active_crew) active_crew->Stop();
    };
    StartWorkers(workers, FitAddressSpace(workers));
  }
  ~Crew() { Stop(); }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Plans further items from items until the window is full or the script
  // has ended.
  void Refill(Script::Cursor& items) {
    while (!script_ended_ && (window_ == 0 || planned_ - written_ < window_)) {
      std::string_view item;
      if (!items.Next(item)) {
        script_ended_ = true;
        break;
      }
      Job job;
      job.plan = PlanItem(item);
      if (job.plan.check == NameCheck::Ok) {
        job.host_path = ItemHostPath(run_, job.plan.path);
      }
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        ++planned_;
      }
      work_ready_.notify_one();
    }
  }

  // The job at index (counted from the script's start, not yet written)
  // once its worker is done; null past the last one. With no worker this
  // thread does the job itself.
  Job* WaitFor(std::size_t index) {
    if (index >= planned_) return nullptr;
    Job& job = jobs_[index - written_];
    if (threads_.empty()) {
      if (!own_tools_) {
        try {
          own_tools_ = std::make_unique<Tools>(run_.best);
        } catch (const std::bad_alloc&) {
        }
      }
      if (!job.done && job.plan.check == NameCheck::Ok) ProduceOrFail(job, own_tools_.get());
      job.done = true;
      return &job;
    }
    std::unique_lock lock(mutex_);
    job_done_.wait(lock, [&] { return job.done; });
    return &job;
  }

  // The next job in script order to write.
  Job* WaitFront() { return WaitFor(written_); }

  void PopFront() {
    Job& job = jobs_.front();
    ReleaseMemory(job);
    std::lock_guard lock(mutex_);
    jobs_.pop_front();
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
    jobs_.clear();
    own_tools_.reset();
    if (active_crew == this) {
      active_crew = nullptr;
      end_run_cleanup = nullptr;
    }
  }

 private:
  // What one worker turns files into streams with.
  struct Tools {
    explicit Tools(bool best) : encoder(best ? tosk::Parse::Best : tosk::Parse::Greedy) {}
    tosk::Encoder encoder;
    std::vector<unsigned char> block = std::vector<unsigned char>(COPY_BLOCK);
    Sha256 sha;
    // With the whole script kept, the one file this worker spills into.
    std::shared_ptr<Temporary> spill;
  };

  // Counts bytes a job's stream may take in memory; false when memory holds
  // enough already (the stream then goes to a temporary file).
  bool HoldMemory(Job& job, long long bytes) {
    long long held = memory_held_.fetch_add(bytes) + bytes;
    if (held > memory_limit_) {
      memory_held_.fetch_sub(bytes);
      return false;
    }
    job.held = bytes;
    return true;
  }
  void ReleaseMemory(Job& job) {
    std::string().swap(job.stream);
    memory_held_.fetch_sub(job.held);
    job.held = 0;
  }

  // Under an address-space limit, the workers that fit beside what the
  // process uses and what this thread keeps, each with its stack and tools,
  // and the memory their data may hold in what is left: the rest of the
  // data waits in temporary files. The workers asked for when there is no
  // limit.
  int FitAddressSpace(int workers) {
    AddressSpace space;
    if (!platform.address_space(&space) || space.limit < 0) return workers;
    const long long tools = run_.best ? WORKER_BEST_TOOLS : WORKER_TOOLS;
    const long long each = space.thread_stack + (lengths_only_ ? 0 : tools);
    long long room = space.limit - space.used - WRITER_ROOM;
    if (room < 0) room = 0;
    long long fitting = each > 0 ? room / each : workers;
    if (fitting < workers) workers = static_cast<int>(fitting);
    room -= workers * each;
    if (room < memory_limit_) memory_limit_ = room;
    return workers;
  }

  // As many workers as the system lets start, up to the number that fits
  // (fitting) of those asked for: none at all leaves the work to this
  // thread. It happens before anything is written, and the user hears of
  // it.
  void StartWorkers(int workers, int fitting) {
    while (threads_.size() < static_cast<std::size_t>(fitting)) {
      PlatformThread* thread = platform.start_thread(RunWorker, this);
      if (!thread) break;
      try {
        threads_.push_back(thread);
      } catch (const std::bad_alloc&) {
        StopThread(thread);
        errno = ENOMEM;
        break;
      }
    }
    int error = threads_.size() < static_cast<std::size_t>(fitting) ? errno : ENOMEM;
    if (threads_.size() == static_cast<std::size_t>(workers)) return;
    std::string reason =
        FormatText(ReasonText(Reason::FewerThreads), std::to_string(threads_.size()).c_str(),
                   std::to_string(workers).c_str(), std::strerror(error));
    PrintDetail("-j", reason.c_str());
  }

  // A worker started but not kept: stopped at once (no job is planned yet).
  void StopThread(PlatformThread* thread) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    platform.join_thread(thread);
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }

  static void RunWorker(void* crew) { static_cast<Crew*>(crew)->Work(); }

  // An allocation that fails on a worker fails its job, which the writing
  // thread reports when its turn comes: nothing leaves the thread.
  void Work() {
    std::unique_ptr<Tools> tools;
    try {
      tools = std::make_unique<Tools>(run_.best);
    } catch (const std::bad_alloc&) {
    }
    for (;;) {
      Job* job;
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return stopping_ || claimed_ < planned_; });
        if (stopping_) return;
        job = &jobs_[claimed_++ - written_];
      }
      // A name that cannot be stored ends the run when its turn comes; its
      // file is never read.
      if (job->plan.check == NameCheck::Ok) ProduceOrFail(*job, tools.get());
      {
        std::lock_guard lock(mutex_);
        job->done = true;
      }
      job_done_.notify_all();
    }
  }

  // Produce, or the job failed for want of memory: its data given up.
  void ProduceOrFail(Job& job, Tools* tools) {
    try {
      if (tools) return Produce(job, *tools);
    } catch (const std::bad_alloc&) {
    }
    job.temporary.reset();
    ReleaseMemory(job);
    job.outcome = Outcome::OutOfMemory;
    job.error = ENOMEM;
  }

  // The file's stream, or its copy when it is stored; with
  // --store-incompressible a stream not smaller than the file is dropped
  // and the file read again as a copy, as the run without -j does.
  void Produce(Job& job, Tools& tools) {
    Fill(job, tools, job.plan.compress);
    if (job.outcome != Outcome::Ready ||
        !StoreInstead(run_, job.plan, job.length, job.read_length)) {
      return;
    }
    if (job.temporary && job.temporary == tools.spill &&
        !tools.spill->CutBackTo(job.temporary_offset)) {
      tools.spill.reset();  // the next file spills into a new one
    }
    job.temporary.reset();
    ReleaseMemory(job);
    job.length = job.read_length = 0;
    job.plan = StoredPlan(job.plan);
    job.stored_instead = true;
    Fill(job, tools, false);
  }

  // The manifest's digest is of the bytes read here, the ones packed.
  void Fill(Job& job, Tools& tools, bool compress) {
    // The script was checked before the first volume; a file swapped for a
    // device since (/dev/zero) would be read without end, a FIFO waited on,
    // a link followed: the file is opened as every road opens it.
    const SourceOpen opened = OpenItemSource(run_, job.plan, job.host_path);
    if (opened.fault != SourceFault::None) {
      job.error = opened.error;
      job.outcome = opened.fault == SourceFault::NotRegular ? Outcome::SourceNotRegular
                    : opened.fault == SourceFault::Changed  ? Outcome::SourceChanged
                                                            : Outcome::SourceFailed;
      return;
    }
    const int in = opened.fd;
    long long size = platform.file_length(in);
    const bool hashing = !lengths_only_ && PackManifestWanted();
    if (hashing) {
      FileInfo st;
      if (platform.stat_fd(in, &st)) job.facts = FileFactsOf(st);
      tools.sha.Finish();  // afresh
    }
    // Room for the stream's worst case: one flag byte per eight literals.
    const long long worst = size + size / 8 + 16;
    Temporary* out = nullptr;  // none: the data goes to memory
    if (lengths_only_) {
      // Counted only.
    } else if (size > spill_threshold_ || !HoldMemory(job, worst)) {
      if (window_ == 0) job.temporary = tools.spill;
      if (!job.temporary) job.temporary = CreateTemporary(job.failed_temporary);
      if (!job.temporary) {
        job.error = errno;
        platform.close(in);
        job.outcome = Outcome::TemporaryFailed;
        return;
      }
      if (window_ == 0) tools.spill = job.temporary;
      out = job.temporary.get();
      job.temporary_offset = out->end();
    } else {
      job.stream.reserve(static_cast<std::size_t>(worst));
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
      if (lengths_only_) {
        // Counted only.
      } else if (!out) {
        job.stream.append(reinterpret_cast<const char*>(data), n);
      } else if (!out->Append(data, n)) {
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
    if (write_failed) {
      job.failed_temporary = out->path();
      if (out == tools.spill.get()) tools.spill.reset();
    }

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

  const PackRun& run_;
  const std::size_t window_;  // 0: the whole script
  const bool lengths_only_;   // the data is counted, never kept
  std::deque<Job> jobs_;      // planned and not yet written, in script order
  const long long spill_threshold_ = SpillThreshold();
  long long memory_limit_ = MEMORY_FILES * SpillThreshold();
  std::atomic<long long> memory_held_{0};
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

// Ends the run with the job's failure, if it has one.
void RequireReady(const Job& job) {
  RequireStorableName(job.plan);
  switch (job.outcome) {
    case Outcome::Ready:
      break;
    case Outcome::SourceFailed:
    case Outcome::SourceReadFailed:
    case Outcome::Stopped:
      FailSource(job);
    case Outcome::SourceNotRegular:
      FailItemSource(job.plan, {-1, SourceFault::NotRegular, job.error});
    case Outcome::SourceChanged:
      FailItemSource(job.plan, {-1, SourceFault::Changed, 0});
    case Outcome::TemporaryFailed:
      PrintMessage(Message::CannotWrite, HostText{job.failed_temporary.c_str()},
                   std::strerror(job.error));
      FailPackRun();
    case Outcome::OutOfMemory:
      SetRunFile(HostText{job.plan.path.c_str()});
      PrintOutOfMemory();
      FailPackRun();
  }
}

// The workers' road: the crew turns the files into their data, in memory
// or in temporaries, and hands them over in the order of the items.
class WorkerProducer : public ItemProducer {
 public:
  WorkerProducer(PackRun& run, WorkerWindow window)
      : run_(run),
        window_(window),
        // The threads start before anything is written: a run that cannot
        // start them has touched no file yet.
        crew_(run, window == WorkerWindow::Moving ? WorkerCount(run.jobs) : PlanWorkerCount(run),
              window == WorkerWindow::Moving ? Window::Moving : Window::WholeScript) {}

  bool Start(const PlanCheck* check) override {
    if (window_ == WorkerWindow::Moving) {
      StartPackRun(run_);
      items_ = run_.items.Items();
      return true;
    }
    // The items were read and checked by the caller. The plan is made of
    // the data the volumes will hold, so they come out exactly as planned.
    items_ = run_.items.Items();
    crew_.Refill(items_);
    PackPlanner planner(run_.capacity);
    for (std::size_t index = 0;; ++index) {
      PollEscapeBetweenItems();
      const Job* job = crew_.WaitFor(index);
      if (!job) break;
      RequireReady(*job);
      PlanFailure failure;
      if (!planner.Place(job->plan.item, job->length, failure)) {
        ReportPlanFailure(failure);
        FailPackRun();
      }
    }
    if (check && !(*check)(planner.plan())) return false;
    OpenNewSet(run_);
    return true;
  }

  bool Next(ProducedItem& produced) override {
    crew_.Refill(items_);
    Job* job = crew_.WaitFront();
    if (!job) return false;
    RequireReady(*job);
    SetRunFile(HostText{job->plan.path.c_str()});
    if (PackManifestWanted()) AddPackedFile(job->plan.name, job->digest, job->facts);
    Report(*job, run_.quiet);
    produced.plan = job->plan;
    produced.length = job->length;
    produced.seen = CopyWatcher();
    if (!job->temporary) {
      produced.data = reinterpret_cast<const unsigned char*>(job->stream.data());
      return true;
    }
    produced.data = nullptr;
    const char* temporary = job->temporary->path().c_str();
    work_handle = OpenByDosName(temporary, OpenHow::Read);
    if (work_handle < 0 ||
        !platform.seek(work_handle,
                       static_cast<long long>(TEMPORARY_MARK.size()) + job->temporary_offset)) {
      PrintMessage(Message::CannotRead, HostText{temporary}, std::strerror(errno));
      FailPackRun();
    }
    return true;
  }

  void Stored(ProducedItem&) override {
    Job* job = crew_.WaitFront();
    if (job->temporary) {
      platform.close(work_handle);
      work_handle = -1;
      job->temporary.reset();
    }
    crew_.PopFront();
  }

  void Finish() override { crew_.Stop(); }

 private:
  PackRun& run_;
  const WorkerWindow window_;
  Crew crew_;
  Script::Cursor items_{run_.items.Items()};
};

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

std::unique_ptr<ItemProducer> MakeWorkerProducer(PackRun& run, WorkerWindow window) {
  return std::make_unique<WorkerProducer>(run, window);
}

int PlanWorkerCount(const PackRun& run) {
  return run.jobs == JOBS_NOT_GIVEN ? 1 : WorkerCount(run.jobs);
}

bool PlanScript(const PackRun& run, PackPlan& plan, PlanFailure& failure) {
  Crew crew(run, PlanWorkerCount(run), Window::Lengths);
  Script::Cursor items = run.items.Items();
  crew.Refill(items);
  // Stops at the first item the run would stop at, as the run names it.
  PackPlanner planner(run.capacity);
  for (std::size_t index = 0;; ++index) {
    const Job* job = crew.WaitFor(index);
    if (!job) break;
    switch (job->plan.check) {
      case NameCheck::Ok:
        break;
      case NameCheck::TooLong:
        failure = {PlanProblem::NameTooLong, job->plan.item, 0};
        return false;
      case NameCheck::NotRestorable:
        failure = {PlanProblem::NotRestorable, job->plan.item, 0};
        return false;
    }
    if (job->outcome != Outcome::Ready) {
      failure = {
          job->outcome == Outcome::SourceChanged ? PlanProblem::Changed : PlanProblem::CannotRead,
          job->plan.item, job->error};
      return false;
    }
    // Place refuses a length over the entry limit.
    if (!planner.Place(job->plan.item, job->length, failure)) return false;
  }
  plan = planner.plan();
  return true;
}
