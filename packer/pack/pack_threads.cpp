// The -j road's producer and the dry run's plan, both over the worker pool
// (worker_pool.h), and the lines reported for each file.
#include "pack/pack_threads.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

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
#include "pack/temporaries.h"
#include "pack/worker_pool.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/volume.h"

namespace {

// Host text line by line, so that names are shown safely while the line
// ends stay line ends.
void PrintHost(const Platform& platform, const std::string& text) {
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
void Report(const PackRun& run, const Job& job) {
  const bool quiet = run.quiet;
  if (quiet) {
    PrintHost(run.platform, job.plan.path + "\n");
    return;
  }
  if (!job.plan.compress && !job.stored_instead) return;  // a copy prints nothing
  PrintHost(run.platform, tosk::NameLines(job.plan.path, WORK_FILE));
  if (job.encoded.textsize != 0) {
    PrintHost(run.platform, tosk::SizeLines(job.encoded.textsize, job.encoded.codesize));
  }
}

// The file could not be compressed or copied: what tosk or the copy prints
// about it, then the message of a failed command.
[[noreturn]] void FailSource(PackRun& run, const Job& job) {
  if (job.plan.compress) {
    if (job.outcome == Outcome::SourceReadFailed) {
      PrintHost(run.platform, tosk::NameLines(job.plan.path, WORK_FILE));
    }
    PrintHost(run.platform, "??? " + job.plan.path + "\n");
  }
  PrintMessage(Message::CommandFailed);
  if (job.outcome != Outcome::Stopped) {
    PrintDetail(job.plan.path.c_str(),
                FormatText(ReasonText(Reason::FileUnreadable), std::strerror(job.error)).c_str());
  }
  FailPackRun(run);
}

// Ends the run with the job's failure, if it has one.
void RequireReady(PackRun& run, const Job& job) {
  RequireStorableName(run, job.plan);
  switch (job.outcome) {
    case Outcome::Ready:
      break;
    case Outcome::SourceFailed:
    case Outcome::SourceReadFailed:
    case Outcome::Stopped:
      FailSource(run, job);
    case Outcome::SourceNotRegular:
      FailItemSource(run, job.plan, {-1, SourceFault::NotRegular, job.error});
    case Outcome::SourceChanged:
      FailItemSource(run, job.plan, {-1, SourceFault::Changed, 0});
    case Outcome::TemporaryFailed:
      PrintMessage(Message::CannotWrite, HostText{job.failed_temporary.c_str()},
                   std::strerror(job.error));
      FailPackRun(run);
    case Outcome::OutOfMemory:
      SetRunFile(HostText{job.plan.path.c_str()});
      PrintOutOfMemory();
      FailPackRun(run);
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
              window == WorkerWindow::Moving ? PoolWindow::Moving : PoolWindow::WholeScript) {}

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
      RequireReady(run_, *job);
      PlanFailure failure;
      if (!planner.Place(job->plan.item, job->length, failure)) {
        ReportPlanFailure(failure);
        FailPackRun(run_);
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
    RequireReady(run_, *job);
    SetRunFile(HostText{job->plan.path.c_str()});
    if (run_.digests.Wanted()) run_.digests.AddPackedFile(job->plan.name, job->digest, job->facts);
    Report(run_, *job);
    produced.plan = job->plan;
    produced.length = job->length;
    produced.seen = CopyWatcher();
    if (!job->temporary) {
      produced.data = reinterpret_cast<const unsigned char*>(job->stream.data());
      return true;
    }
    produced.data = nullptr;
    const char* temporary = job->temporary->path().c_str();
    run_.volumes.work_handle = OpenByDosName(temporary, OpenHow::Read);
    if (run_.volumes.work_handle < 0 ||
        !run_.platform.seek(
            run_.volumes.work_handle,
            static_cast<long long>(TEMPORARY_MARK.size()) + job->temporary_offset)) {
      PrintMessage(Message::CannotRead, HostText{temporary}, std::strerror(errno));
      FailPackRun(run_);
    }
    return true;
  }

  void Stored(ProducedItem&) override {
    Job* job = crew_.WaitFront();
    if (job->temporary) {
      run_.platform.close(run_.volumes.work_handle);
      run_.volumes.work_handle = -1;
      job->temporary.reset();
    }
    crew_.PopFront();
  }

  void Finish() override { crew_.Stop(); }

 private:
  PackRun& run_;
  const WorkerWindow window_;
  WorkerPool crew_;
  Script::Cursor items_{run_.items.Items()};
};

}  // namespace

std::unique_ptr<ItemProducer> MakeWorkerProducer(PackRun& run, WorkerWindow window) {
  return std::make_unique<WorkerProducer>(run, window);
}

int PlanWorkerCount(const PackRun& run) {
  return run.jobs == JOBS_NOT_GIVEN ? 1 : WorkerCount(run.jobs);
}

bool PlanScript(const PackRun& run, PackPlan& plan, PlanFailure& failure) {
  WorkerPool crew(run, PlanWorkerCount(run), PoolWindow::Lengths);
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
