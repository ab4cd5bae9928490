// The packing driver and its classic producer: each file of the run is
// compressed by tosk (or copied when its item ends with "!") into the work
// file, whose bytes then become one entry of the current volume, or two
// entries when the file is split across the end of a volume.
#include "pack/pack.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "messages.h"
#include "pack/item_producer.h"
#include "pack/pack_check.h"
#include "pack/pack_item.h"
#include "pack/pack_manifest.h"
#include "pack/pack_run.h"
#include "pack/pack_threads.h"
#include "pack/script.h"
#include "pack/temporaries.h"
#include "pack/tree_source.h"
#include "platform/dos_names.h"
#include "platform/platform.h"
#include "set/manifest.h"
#include "set/run_guard.h"
#include "set/run_lock.h"
#include "set/stop_undoes.h"
#include "set/volume.h"

static CommandResult RunCommand(const PackRun& run, const Command& command) {
  return run.platform.run_command(command);
}

static CommandResult RemoveWorkFile(const PackRun& run) {
  return RunCommand(run, Command{"del", {WORK_FILE, nullptr, nullptr}});
}

// The command-failed message, and under it the detail line that says which
// of its causes it was: a file the copy could not read or write (a full
// disk), tosk missing or failing, or a work file that cannot be removed.
[[noreturn]] static void FailCommand(PackRun& run, const CommandResult& result, const char* item) {
  PrintMessage(Message::CommandFailed);
  const CommandStatus status = result.status;
  const CommandFailure& failure = result.failure;
  const char* name = item;
  std::string reason;
  if (status == CommandStatus::CannotStart) {
    name = "tosk";
    reason = ReasonText(Reason::ToskNotFound);
  } else if (failure.file && failure.not_regular) {
    name = failure.file;
    reason = ReasonText(failure.error == EISDIR ? Reason::IsDirectory : Reason::NotRegularFile);
  } else if (failure.file) {
    name = failure.file;
    Reason why = failure.removing  ? Reason::CannotRemove
                 : failure.writing ? Reason::FileUnwritable
                                   : Reason::FileUnreadable;
    reason = FormatText(ReasonText(why), std::strerror(failure.error));
  } else if (failure.exit_status >= 0) {
    reason =
        FormatText(ReasonText(Reason::ToskStatus), std::to_string(failure.exit_status).c_str());
  } else if (failure.signal > 0) {
    reason = FormatText(ReasonText(Reason::ToskSignal), std::to_string(failure.signal).c_str());
  }
  // Through a replaced command entry nothing more is known.
  if (!reason.empty()) PrintDetail(name, reason.c_str());
  FailPackRun(run);
}

// The file of the item being packed, opened by kelvor after the check and
// read through this descriptor alone, by tosk and by the copy alike.
class HeldSource {
 public:
  HeldSource(const Platform& platform, int fd) : platform_(platform), fd_(fd) {}
  ~HeldSource() { platform_.close(fd_); }
  HeldSource(const HeldSource&) = delete;
  HeldSource& operator=(const HeldSource&) = delete;
  int fd() const { return fd_; }

 private:
  const Platform& platform_;
  int fd_;
};

// --store-incompressible: the stream tosk wrote is not smaller than the
// file, so the file is copied into the work file in its place and stored
// under its "!" name, as its item with "!" would be.
static void StoreIfIncompressible(PackRun& run, ItemPlan& plan, const HeldSource& source,
                                  const std::string& host_path) {
  FileInfo st;
  int work = OpenByDosName(WORK_FILE, OpenHow::Read);
  if (work < 0) return;  // reported as the command's failure below
  const long long stream_length = run.platform.file_length(work);
  run.platform.close(work);
  if (!run.platform.stat_fd(source.fd(), &st) || !StoreInstead(run, plan, stream_length, st.size)) {
    return;
  }
  plan = StoredPlan(plan);
  if (CommandResult result = RemoveWorkFile(run); result.status != CommandStatus::Done) {
    FailCommand(run, result, WORK_FILE);
  }
  Command copy{"copy", {host_path.c_str(), WORK_FILE}};
  copy.source_fd = source.fd();
  if (CommandResult result = RunCommand(run, copy); result.status != CommandStatus::Done) {
    FailCommand(run, result, plan.path.c_str());
  }
}

// tosk read the file, not kelvor: the digest is of what the entry's data
// restores, taken as it went into the volume, so that a file changed since
// tosk read it cannot give the manifest other bytes than the set holds.
static void AddToManifest(PackRun& run, const ItemPlan& plan, const FileFacts& facts) {
  tosk::StreamFault fault = run.digests.FinishPackedBytes(plan.name, facts);
  if (fault == tosk::StreamFault::None) return;
  PrintMessage(Message::CommandFailed);
  PrintDetail(plan.path.c_str(), ReasonText(Reason::PackedStreamDamaged));
  FailPackRun(run);
}

// The work file is removed before each file and at the end: a file of the
// user's under its name (or one left by a run stopped with ESC) is lost, so
// the user hears of it.
static void WarnIfWorkFileTaken(const PackRun& run) {
  FileInfo st;
  if (!run.platform.stat_at(WORKING_DIRECTORY, WORK_FILE, &st, Links::NotFollowed) ||
      st.kind == FileKind::Directory)
    return;
  PrintDetail(WORK_FILE, ReasonText(Reason::WorkFileReplaced));
}

// The run's one summary line, on standard error so that standard output
// keeps the DOS lines alone.
static void PrintPackSummary(const PackRun& run) {
  const ScriptTotals& totals = run.totals;
  std::string line = FormatText(
      MessageText(Message::PackSummary), std::to_string(totals.items).c_str(),
      std::to_string(run.volumes.number + 1).c_str(), std::to_string(totals.bytes).c_str(),
      std::to_string(run.volumes.bytes_written).c_str());
  run.platform.print_error(line.data(), line.size());
}

namespace {

// The classic road: each item is compressed by a tosk child (or copied when
// its item ends with "!") into the work file, which the driver then reads.
class ToskProducer : public ItemProducer {
 public:
  explicit ToskProducer(PackRun& run) : run_(run) {}

  bool Start(const PlanCheck*) override {
    StartPackRun(run_);
    WarnIfWorkFileTaken(run_);
    items_ = run_.items.Items();
    return true;
  }

  bool Next(ProducedItem& produced) override {
    std::string_view item;
    if (!items_.Next(item)) return false;
    ItemPlan plan = PlanItem(item);
    SetRunFile(HostText{plan.path.c_str()});
    RequireStorableName(run_, plan);

    // A stale work file must never be taken for this file's data.
    if (CommandResult result = RemoveWorkFile(run_); result.status != CommandStatus::Done) {
      FailCommand(run_, result, WORK_FILE);
    }
    host_path_ = ItemHostPath(run_, plan.path);
    // Opened once the check has passed, and then read through this
    // descriptor only: a file put in the item's place since (a link, a FIFO,
    // a device, another file) is never read.
    SourceOpen opened = OpenItemSource(run_, plan, host_path_);
    if (opened.fault != SourceFault::None) FailItemSource(run_, plan, opened);
    HeldSource source(run_.platform, opened.fd);
    Command command = Command{"copy", {host_path_.c_str(), WORK_FILE}};
    if (plan.compress) {
      command = run_.best ? Command{"tosk", {"e", "--best", host_path_.c_str(), WORK_FILE}}
                          : Command{"tosk", {"e", host_path_.c_str(), WORK_FILE}};
    }
    command.source_fd = source.fd();
    // The time and mode the file had when it was read.
    facts_ = FileFacts{};
    if (FileInfo st; run_.digests.Wanted() && run_.platform.stat_fd(source.fd(), &st)) {
      facts_ = FileFactsOf(st);
    }
    // tosk's Source line shows the item as the script gives it.
    std::string shown_item = HostToConsole(plan.path.c_str());
    command.show_source = shown_item.c_str();
    if (CommandResult result = RunCommand(run_, command); result.status != CommandStatus::Done) {
      FailCommand(run_, result, plan.path.c_str());
    }
    if (plan.compress && run_.store_incompressible)
      StoreIfIncompressible(run_, plan, source, host_path_);

    run_.volumes.work_handle = OpenByDosName(WORK_FILE, OpenHow::Read);
    if (run_.volumes.work_handle < 0) {
      // The command said it succeeded, yet left nothing to store.
      PrintMessage(Message::CommandFailed);
      FailPackRun(run_);
    }
    long long file_length = run_.platform.file_length(run_.volumes.work_handle);
    if (file_length < 0) {
      ReportWorkFileError(plan, std::strerror(errno));
      FailPackRun(run_);
    }
    // With the manifest wanted, the entry's data goes to its digest as it
    // passes into the volume.
    const bool digest = run_.digests.Wanted();
    if (digest) run_.digests.StartPackedBytes(plan.compress);
    produced.plan = std::move(plan);
    produced.length = file_length;
    produced.data = nullptr;
    produced.seen =
        digest ? CopyWatcher([&digests = run_.digests](const unsigned char* data, std::size_t n) {
          digests.AddPackedBytes(data, n);
        })
               : CopyWatcher();
    return true;
  }

  void Stored(ProducedItem& produced) override {
    run_.platform.close(run_.volumes.work_handle);
    run_.volumes.work_handle = -1;
    if (run_.digests.Wanted()) AddToManifest(run_, produced.plan, facts_);
  }

  void Finish() override { RemoveWorkFile(run_); }

 private:
  PackRun& run_;
  Script::Cursor items_{run_.items.Items()};
  std::string host_path_;
  FileFacts facts_;
};

}  // namespace

// The one packing driver: the producer of the run's road gives each item's
// data in the order of the items, and the driver writes it into the volumes.
static bool PackAndSave(PackRun& run, const PlanCheck* check) {
  RemoveKilledRunTemporaries(run.platform);
  StopUndoes stop_undoes;
  // Without -j tosk writes the work file; the threads' temporaries are
  // removed on a stop by their own slots.
  const bool tosk_road = !check && run.jobs == JOBS_NOT_GIVEN;
  if (tosk_road) stop_undoes.Remove(WORK_FILE);
  std::unique_ptr<ItemProducer> producer =
      tosk_road ? std::make_unique<ToskProducer>(run)
                : MakeWorkerProducer(run, check ? WorkerWindow::WholeScript : WorkerWindow::Moving);
  if (!producer->Start(check)) return false;
  for (;;) {
    PollEscapeBetweenItems();
    ProducedItem item;
    if (!producer->Next(item)) break;
    StoreItemData(run, item.plan, item.length, item.data, item.seen);
    producer->Stored(item);
  }
  run.volumes.Close();
  producer->Finish();
  producer.reset();
  EndOverTargetWarnings(run);
  SetRunFile(HostText{run.base_name.c_str()});
  std::string path;
  if (!run.digests.Save(run.base_name, path)) {
    PrintMessage(Message::CannotWrite, HostText{path.c_str()}, std::strerror(errno));
    EndRun(EXIT_FAILED);
  }
  // Once packing knows which files it stored unchanged.
  WriteTreeScript(run);
  if (!run.quiet) PrintPackSummary(run);
  if (!check) ReleaseRunLock();
  return true;
}

bool PackItems(PackRun& run, const PlanCheck* check) {
  SetRunFile(HostText{run.Source().c_str()});
  // Before anything is read or written: runs in one directory share "_".
  HoldRunLock();
  HoldVolumeDirectoryLock(run.base_name);
  // An allocation that fails anywhere in it ends it as a failed write does,
  // once the workers have stopped and their temporaries are gone.
  try {
    return PackAndSave(run, check);
  } catch (const std::bad_alloc&) {
    FailPackRunOutOfMemory(run);
  }
}
