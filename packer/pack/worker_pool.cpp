// The worker pool of the -j road; see worker_pool.h.
#include "pack/worker_pool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "messages.h"
#include "pack/pack_run.h"
#include "platform/dos_names.h"

namespace {

// Under an address-space limit: what this thread keeps for itself (the
// script, names, its own encoder when no worker starts, the manifest), and
// what one worker needs beside its stack (its encoder and buffers, more
// with --best's parse window).
constexpr long long WRITER_ROOM = 8LL << 20;
constexpr long long WORKER_TOOLS = 1LL << 20;
constexpr long long WORKER_BEST_TOOLS = 3LL << 20;

// The pool that a stop signal or the end of the run stops.
WorkerPool* active_crew = nullptr;

}  // namespace

// The environment can only lower the threshold. Zero, a non-digit as in "4096x" or a value above
// SPILL_THRESHOLD gives SPILL_THRESHOLD itself.
long long SpillThreshold() {
  const char* text = std::getenv("KELVOR_SPILL_BYTES");
  if (!text || !*text) return SPILL_THRESHOLD;
  long long bytes = 0;
  for (const char* c = text; *c; ++c) {
    // Testing bytes before the multiplication keeps a long row of digits from overflowing; the
    // last digit can still carry it past the threshold, which the return checks.
    if (*c < '0' || *c > '9' || bytes > SPILL_THRESHOLD) return SPILL_THRESHOLD;
    bytes = bytes * 10 + (*c - '0');
  }
  return bytes > 0 && bytes <= SPILL_THRESHOLD ? bytes : SPILL_THRESHOLD;
}

// A request of zero or less asks for one worker per hardware thread. hardware_concurrency() may
// return 0 when it cannot tell, so the count is raised to 1 before the upper bound is applied.
int WorkerCount(int requested) {
  long long count = requested > 0 ? requested : std::thread::hardware_concurrency();
  if (count < 1) count = 1;
  return count > MAX_WORKERS ? MAX_WORKERS : static_cast<int>(count);
}

WorkerPool::WorkerPool(const PackRun& run, int workers, PoolWindow window)
    : run_(run),
      window_(window == PoolWindow::Moving ? static_cast<std::size_t>(workers) + 1 : 0),
      lengths_only_(window == PoolWindow::Lengths) {
  // Set before any thread starts, because the cleanup below is a lambda without captures and can
  // reach the pool only through this pointer.
  active_crew = this;
  // Ctrl-C or a closed session must not leave the temporaries behind: a
  // later run cannot tell them from a user's files.
  InstallStopHandlers();
  end_run_cleanup = [] {
    if (active_crew) active_crew->Stop();
  };
  StartWorkers(workers, FitAddressSpace(workers));
}

// Plans items until the window is full or the script ends. With 4 workers a moving window holds 5
// items that are planned but not yet popped; a window of 0 has no bound, so the whole script is
// planned at once.
void WorkerPool::Refill(Script::Cursor& items) {
  while (!script_ended_ && (window_ == 0 || planned_ - written_ < window_)) {
    std::string_view item;
    if (!items.Next(item)) {
      script_ended_ = true;
      break;
    }
    Job job;
    job.plan = PlanItem(item);
    // An item whose name fails still takes its place in jobs_, so that indexes keep following the
    // script's order; it just gets no host path.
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

// Gives the job at index, counted from the start of the script, once it is finished; null when
// nothing that far has been planned. The index must not be below written_, as popped jobs are
// gone. Without threads the job is produced here, on the caller's thread.
Job* WorkerPool::WaitFor(std::size_t index) {
  if (index >= planned_) return nullptr;
  Job& job = jobs_[index - written_];
  if (threads_.empty()) {
    if (!own_tools_) {
      try {
        own_tools_ = std::make_unique<Tools>(run_.best);
      } catch (const std::bad_alloc&) {
      }
    }
    // Testing done lets a caller ask for the same job twice without producing it again. If
    // own_tools_ could not be allocated, the null pointer turns into an OutOfMemory outcome.
    if (!job.done && job.plan.check == NameCheck::Ok) ProduceOrFail(job, own_tools_.get());
    job.done = true;
    return &job;
  }
  std::unique_lock lock(mutex_);
  job_done_.wait(lock, [&] { return job.done; });
  return &job;
}

// Call only once WaitFor has returned the front job, since a worker may be using it until then.
// Raising written_ together with the pop keeps index - written_ pointing at the right element.
void WorkerPool::PopFront() {
  Job& job = jobs_.front();
  ReleaseMemory(job);
  std::lock_guard lock(mutex_);
  jobs_.pop_front();
  ++written_;
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  // Workers hold pointers into jobs_, so they must all be joined before the jobs are cleared.
  for (PlatformThread* thread : threads_) run_.platform.join_thread(thread);
  threads_.clear();
  jobs_.clear();
  own_tools_.reset();
  if (active_crew == this) {
    active_crew = nullptr;
    end_run_cleanup = nullptr;
  }
}

// Adds first and tests afterwards, so two threads cannot both take the last of the room. On
// refusal the amount is taken back and the caller uses a temporary.
bool WorkerPool::HoldMemory(Job& job, long long bytes) {
  long long held = memory_held_.fetch_add(bytes) + bytes;
  if (held > memory_limit_) {
    memory_held_.fetch_sub(bytes);
    return false;
  }
  job.held = bytes;
  return true;
}

void WorkerPool::ReleaseMemory(Job& job) {
  // Swapping with an empty string gives the buffer back, where clear() may keep its capacity. With
  // held set to 0, a second call subtracts nothing.
  std::string().swap(job.stream);
  memory_held_.fetch_sub(job.held);
  job.held = 0;
}

// Lowers the worker count to what the address space holds and memory_limit_ to what is left. With
// 100 MiB free, 8 MiB stacks and no --best, 92 MiB remain after WRITER_ROOM; at 9 MiB each, 10
// workers fit and 2 MiB are left for streams. A result of 0 leaves the work to WaitFor.
int WorkerPool::FitAddressSpace(int workers) {
  AddressSpace space;
  if (!run_.platform.address_space(&space) || space.limit < 0) return workers;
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

void WorkerPool::StartWorkers(int workers, int fitting) {
  while (threads_.size() < static_cast<std::size_t>(fitting)) {
    PlatformThread* thread = run_.platform.start_thread(RunWorker, this);
    if (!thread) break;
    try {
      threads_.push_back(thread);
    } catch (const std::bad_alloc&) {
      StopThread(thread);
      errno = ENOMEM;
      break;
    }
  }
  // Read before the calls below can change errno. When every fitting thread started, a shortfall
  // comes from the address space, hence ENOMEM.
  int error = threads_.size() < static_cast<std::size_t>(fitting) ? errno : ENOMEM;
  if (threads_.size() == static_cast<std::size_t>(workers)) return;
  std::string reason =
      FormatText(ReasonText(Reason::FewerThreads), std::to_string(threads_.size()).c_str(),
                 std::to_string(workers).c_str(), std::strerror(error));
  PrintDetail("-j", reason.c_str());
}

void WorkerPool::StopThread(PlatformThread* thread) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  run_.platform.join_thread(thread);
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

void WorkerPool::Work() {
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
      // With claimed_ 7 and written_ 5 this takes jobs_[2]. The pointer is used after the lock is
      // released, so jobs_ must keep its elements in place while its ends change.
      job = &jobs_[claimed_++ - written_];
    }
    // A name that cannot be stored ends the run when its turn comes; its
    // file is never read.
    if (job->plan.check == NameCheck::Ok) ProduceOrFail(*job, tools.get());
    {
      // Setting done under the lock is what makes the job's other fields, written without it,
      // visible to WaitFor.
      std::lock_guard lock(mutex_);
      job->done = true;
    }
    job_done_.notify_all();
  }
}

void WorkerPool::ProduceOrFail(Job& job, Tools* tools) {
  try {
    if (tools) return Produce(job, *tools);
  } catch (const std::bad_alloc&) {
  }
  job.temporary.reset();
  ReleaseMemory(job);
  job.outcome = Outcome::OutOfMemory;
  job.error = ENOMEM;
}

void WorkerPool::Produce(Job& job, Tools& tools) {
  Fill(job, tools, job.plan.compress);
  if (job.outcome != Outcome::Ready || !StoreInstead(run_, job.plan, job.length, job.read_length)) {
    return;
  }
  // The spill is shared with this worker's earlier jobs, so only this job's stream is cut off its
  // end; those jobs keep their own hold on the temporary if the spill is dropped.
  if (job.temporary && job.temporary == tools.spill &&
      !tools.spill->CutBackTo(job.temporary_offset)) {
    tools.spill.reset();  // the next file spills into a new one
  }
  job.temporary.reset();
  ReleaseMemory(job);
  // Fill adds to both counts, so they must be zero before the source is read a second time.
  job.length = job.read_length = 0;
  job.plan = StoredPlan(job.plan);
  job.stored_instead = true;
  Fill(job, tools, false);
}

void WorkerPool::Fill(Job& job, Tools& tools, bool compress) {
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
  long long size = run_.platform.file_length(in);
  const bool hashing = !lengths_only_ && run_.digests.Wanted();
  if (hashing) {
    FileInfo st;
    if (run_.platform.stat_fd(in, &st)) job.facts = FileFactsOf(st);
    tools.sha.Finish();  // afresh
  }
  // Room for the stream's worst case: one flag byte per eight literals.
  const long long worst = size + size / 8 + 16;
  Temporary* out = nullptr;  // none: the data goes to memory
  if (lengths_only_) {
    // Counted only.
  } else if (size > spill_threshold_ || !HoldMemory(job, worst)) {
    // Without a moving window a worker appends all its spilled files to one temporary, each found
    // by its offset; with one, each job gets its own.
    if (window_ == 0) job.temporary = tools.spill;
    if (!job.temporary)
      job.temporary = CreateTemporary(run_.platform, temporary_serial_, job.failed_temporary);
    if (!job.temporary) {
      job.error = errno;
      run_.platform.close(in);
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
    // Ends the read without setting read_failed, so that the outcome becomes Stopped and not a
    // source error.
    if (stopping_) return -1;
    ssize_t got = run_.platform.read(in, buffer, n);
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
  run_.platform.close(in);
  if (hashing) {
    job.digest = tools.sha.Finish();
    // The size is the count of bytes hashed, so it agrees with the digest.
    job.facts.size = static_cast<std::uint64_t>(job.read_length);
  }
  if (write_failed) {
    job.failed_temporary = out->path();
    // Later files must not be appended to a temporary that failed; the next one to spill creates
    // another.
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
