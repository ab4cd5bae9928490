// The worker pool of the -j road: threads that turn the files of the run's
// items into their data (a stream, or a copy for a stored item) while one
// thread takes the finished jobs in the order of the items. Memory is held
// to a budget (16 files of the spill threshold, less under an address-space
// limit); data beyond it, and every large file, goes to a temporary file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec.h"
#include "pack/pack_item.h"
#include "pack/pack_manifest.h"
#include "pack/script.h"
#include "pack/temporaries.h"
#include "platform/platform.h"
#include "set/digest.h"

struct PackRun;

// A stream whose source is larger than this goes to a temporary file
// rather than memory, so that memory stays bounded whatever the file sizes.
constexpr long long SPILL_THRESHOLD = 4LL << 20;

// The threshold of this run: SPILL_THRESHOLD, or a smaller positive number
// of bytes from the environment variable KELVOR_SPILL_BYTES, which lets
// tests reach the temporaries with small files (it never raises the bound).
long long SpillThreshold();

// Memory holds the data of at most this many files of the spill threshold's
// size; further data goes to temporary files, however many files wait.
constexpr long long MEMORY_FILES = 16;
// The block a worker copies a stored file in.
constexpr std::size_t COPY_BLOCK = 65536;

// More workers than this would only hold more files in memory.
constexpr int MAX_WORKERS = 64;

// The number of workers for -j N: N itself (at most MAX_WORKERS), or one
// per core for 0.
int WorkerCount(int requested);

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

// How far the pool reads ahead of the writing.
enum class PoolWindow {
  Moving,       // workers + 1 jobs
  WholeScript,  // every job, so that the plan of their data comes first
  Lengths,      // every job, its data counted and dropped (the dry run)
};

// Jobs are planned, claimed by a worker, done, and taken in order.
class WorkerPool {
 public:
  WorkerPool(const PackRun& run, int workers, PoolWindow window);
  ~WorkerPool() { Stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Plans further items from items until the window is full or the script
  // has ended.
  void Refill(Script::Cursor& items);

  // The job at index (counted from the script's start, not yet written)
  // once its worker is done; null past the last one. With no worker this
  // thread does the job itself.
  Job* WaitFor(std::size_t index);

  // The next job in script order to write.
  Job* WaitFront() { return WaitFor(written_); }

  void PopFront();

  // Stops the workers (a running file is abandoned at its next block) and
  // removes every temporary file still there.
  void Stop();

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
  bool HoldMemory(Job& job, long long bytes);
  void ReleaseMemory(Job& job);

  // Under an address-space limit, the workers that fit beside what the
  // process uses and what this thread keeps, each with its stack and tools,
  // and the memory their data may hold in what is left: the rest of the
  // data waits in temporary files. The workers asked for when there is no
  // limit.
  int FitAddressSpace(int workers);

  // As many workers as the system lets start, up to the number that fits
  // (fitting) of those asked for: none at all leaves the work to this
  // thread. It happens before anything is written, and the user hears of
  // it.
  void StartWorkers(int workers, int fitting);

  // A worker started but not kept: stopped at once (no job is planned yet).
  void StopThread(PlatformThread* thread);

  static void RunWorker(void* crew) { static_cast<WorkerPool*>(crew)->Work(); }

  // An allocation that fails on a worker fails its job, which the writing
  // thread reports when its turn comes: nothing leaves the thread.
  void Work();

  // Produce, or the job failed for want of memory: its data given up.
  void ProduceOrFail(Job& job, Tools* tools);

  // The file's stream, or its copy when it is stored; with
  // --store-incompressible a stream not smaller than the file is dropped
  // and the file read again as a copy, as the run without -j does.
  void Produce(Job& job, Tools& tools);

  // The manifest's digest is of the bytes read here, the ones packed.
  void Fill(Job& job, Tools& tools, bool compress);

  const PackRun& run_;
  const std::size_t window_;  // 0: the whole script
  const bool lengths_only_;   // the data is counted, never kept
  std::deque<Job> jobs_;      // planned and not yet written, in script order
  const long long spill_threshold_ = SpillThreshold();
  long long memory_limit_ = MEMORY_FILES * SpillThreshold();
  std::atomic<long long> memory_held_{0};
  // Numbers the temporaries the workers make.
  std::atomic<unsigned> temporary_serial_{0};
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
