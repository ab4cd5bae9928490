// The POSIX platform table: descriptors, threads, ending the process, and
// the reset that tests use between cases.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform.h"
#include "posix_internal.h"
#include "posix_tool.h"
#include "spawn.h"

namespace {

int Number(FileHandle handle) {
  return PlatformHandles::Number(handle);
}

ReadResult ReadFull(FileHandle handle, void* buffer, std::size_t n) {
  const int fd = Number(handle);
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, p + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ReadResult::Failure(PosixLastError());
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return ReadResult::Read(done);
}

bool WriteAllTo(int fd, const void* buffer, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// On Linux the descriptor is gone even when close reports EINTR, so only
// other errors (a delayed write error, for one) count.
bool WriteFull(FileHandle handle, const void* buffer, std::size_t n) {
  return WriteAllTo(Number(handle), buffer, n);
}

bool Close(FileHandle handle) {
  return ::close(Number(handle)) == 0 || errno == EINTR;
}

long long FileLength(FileHandle handle) {
  struct stat st;
  if (fstat(Number(handle), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

bool Sync(FileHandle handle) {
  return fsync(Number(handle)) == 0;
}

bool Seek(FileHandle handle, long long offset) {
  return lseek(Number(handle), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool SetLength(FileHandle handle, long long length) {
  return ftruncate(Number(handle), static_cast<off_t>(length)) == 0;
}

bool SetMode(FileHandle handle, unsigned permissions) {
  return fchmod(Number(handle), static_cast<mode_t>(permissions)) == 0;
}

bool SetModified(FileHandle handle, long long seconds, long nanoseconds) {
  // The access time is left as it is.
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  return futimens(Number(handle), times) == 0;
}

unsigned CreationMask() {
  // umask(2) can only be read by setting it; it is put back at once (the
  // threads that create files are not running while restoring).
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

bool Superuser() {
  return geteuid() == 0;
}

bool OutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

}  // namespace

bool PosixWriteOutput(const void* buffer, std::size_t n) {
  return WriteAllTo(STDOUT_FILENO, buffer, n);
}

namespace {

void ExitProcess(int status) {
  std::exit(status);
}

}  // namespace

struct PlatformThread {
  pthread_t id;
  void (*work)(void* context);
  void* context;
};

namespace {

void* RunThread(void* thread) {
  auto* started = static_cast<PlatformThread*>(thread);
  started->work(started->context);
  return nullptr;
}

PlatformThread* StartThread(void (*work)(void* context), void* context) {
  auto* thread = new (std::nothrow) PlatformThread{{}, work, context};
  if (!thread) {
    errno = ENOMEM;
    return nullptr;
  }
  StopSignalsHeld held;  // the new thread keeps them held
  int error = pthread_create(&thread->id, nullptr, RunThread, thread);
  if (error == 0) return thread;
  delete thread;
  errno = error;
  return nullptr;
}

void JoinThread(PlatformThread* thread) {
  pthread_join(thread->id, nullptr);
  delete thread;
}

// The first number of /proc/self/statm: the pages of the address space.
long long AddressSpaceUsed() {
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[64];
  ReadResult read = ReadFull(PlatformHandles::Of(fd), text, sizeof text - 1);
  ::close(fd);
  if (!read.Ok() || read.Bytes() == 0) return -1;
  const auto got = static_cast<ssize_t>(read.Bytes());
  long long pages = 0;
  ssize_t i = 0;
  for (; i < got && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + (text[i] - '0');
  if (i == 0) return -1;
  return pages * sysconf(_SC_PAGESIZE);
}

bool ReadAddressSpace(AddressSpace* space) {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  space->limit = limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long long>(limit.rlim_cur);
  space->used = AddressSpaceUsed();
  pthread_attr_t defaults;
  std::size_t stack = 0;
  std::size_t guard = 0;
  if (space->used < 0 || pthread_getattr_default_np(&defaults) != 0) return false;
  bool read = pthread_attr_getstacksize(&defaults, &stack) == 0 &&
              pthread_attr_getguardsize(&defaults, &guard) == 0;
  pthread_attr_destroy(&defaults);
  if (!read) return false;
  space->thread_stack = static_cast<long long>(stack) + static_cast<long long>(guard);
  // glibc gives each new thread an allocation pool of its own, reserving
  // 64 MB of address space for it; under a limit that would take the room
  // the run counted on, so the threads share the process's pool.
  if (space->limit >= 0) (void)mallopt(M_ARENA_MAX, 1);
  return true;
}

}  // namespace

Platform PosixPlatform() {
  Platform table{};
  table.run_command = PosixRunCommand;
  table.read = ReadFull;
  table.write = WriteFull;
  table.close = Close;
  table.file_length = FileLength;
  table.sync = Sync;
  table.key_pressed = PosixKeyPressed;
  table.read_key = PosixReadKey;
  table.print = PosixPrint;
  table.print_error = PosixPrintError;
  table.print_bytes = PosixPrintBytes;
  table.write_output = PosixWriteOutput;
  table.last_error = PosixLastError;
  table.exit_process = ExitProcess;
  table.seek = Seek;
  table.set_length = SetLength;
  table.set_mode = SetMode;
  table.set_modified = SetModified;
  table.creation_mask = CreationMask;
  table.superuser = Superuser;
  table.start_thread = StartThread;
  table.join_thread = JoinThread;
  table.address_space = ReadAddressSpace;
  SetPosixAtEntries(table);
  table.run_tool = PosixRunTool;
  table.output_is_terminal = OutputIsTerminal;
  return table;
}

// transition: the table every layer not yet handed one reads.
Platform platform;  // process-wide: transition, until every layer is handed a table

void ResetPlatform() {
  end_run_cleanup = nullptr;
  RestoreTerminal();
  ResetKeyboard();
  ForgetToskProgram();
  ForgetSpawnSettings();
  platform = PosixPlatform();
}

// The table is filled before main runs, so every entry is usable at once.
namespace {
struct PlatformInit {
  PlatformInit() { ResetPlatform(); }
} platform_init;  // process-wide: transition, fills the table above before main
}  // namespace

void (*end_run_cleanup)() = nullptr;  // process-wide: EndRun, wherever it is called, runs it

std::string PassedFileName() {
  return "/dev/fd/" + std::to_string(CHILD_PASSED_FD);
}

void EndRun(int status) {
  if (void (*cleanup)() = end_run_cleanup) {
    end_run_cleanup = nullptr;
    cleanup();
  }
  RestoreTerminal();
  platform.exit_process(status);
  std::_Exit(status);  // an exit_process that returns must not resume the run
}
