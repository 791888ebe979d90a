// Process handles over pidfds: waits, exit codes and times.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>

#include "platform/linux/clock.h"
#include "platform/linux/compat.h"
#include "platform/linux/errors.h"
#include "platform/linux/handle_table.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/process_handles.h"
#include "platform/process_services.h"

namespace {

void ReleaseProcessObject(void* object) {
  ProcessObject* process = static_cast<ProcessObject*>(object);
  close(process->pidfd);
  delete process;
}

// The pidfd turns readable when the process has ended, and stays so.
// Returns 1 readable, 0 not within the time, -1 on failure.
int AwaitPidfd(int pidfd, int milliseconds) {
  pollfd ready{pidfd, POLLIN, 0};
  int result;
  do {
    result = poll(&ready, 1, milliseconds);
  } while (result < 0 && errno == EINTR && milliseconds == 0);
  if (result < 0) return errno == EINTR ? 0 : -1;
  return result > 0 ? 1 : 0;
}

// Takes in the process's /proc values when they are still its own: the PID
// may have been reaped and reused, which a different start time shows.
bool RefreshFromProc(ProcessObject* process) {
  ProcStat stat;
  if (!ReadProcStat(AT_FDCWD, process->pid, &stat)) return false;
  if (process->started && stat.startTicks != process->startTicks) return false;
  process->started = true;
  process->startTicks = stat.startTicks;
  process->userTicks = stat.userTicks;
  process->kernelTicks = stat.kernelTicks;
  return true;
}

// With the lock held, once the pidfd was seen readable at seenAt (boot
// clock): the process died then at the latest. A zombie's stat still holds
// its final CPU times; read them while they are there.
void NoteEnded(ProcessObject* process, std::uint64_t seenAt) {
  if (process->ended) {
    // Another thread saw it first but took the lock later.
    if (!process->exitTimeFromKernel && seenAt < process->exitBootNanoseconds)
      process->exitBootNanoseconds = seenAt;
    return;
  }
  process->ended = true;
  process->exitBootNanoseconds = seenAt;
  RefreshFromProc(process);
}

// With the lock held: brings ended up to date without waiting.
void CheckEnded(ProcessObject* process) {
  if (!process->ended && AwaitPidfd(process->pidfd, 0) == 1)
    NoteEnded(process, BootClockNanoseconds());
}

std::uint64_t SteadyMilliseconds(void) { return MonotonicNanoseconds() / 1000000u; }

// Waits for the reaping of an ended process: the kernel wakes the pidfd's
// waiters once more then, and from then on reports it hung up. Readable
// since the death, the pidfd is watched for edges, not levels. Returns
// 1 reaped, 0 not within the time, -1 on failure.
int AwaitReaping(int pidfd, const std::function<int()>& remaining) {
  int watch = epoll_create1(EPOLL_CLOEXEC);
  if (watch < 0) return -1;
  epoll_event interest{};
  interest.events = EPOLLIN | EPOLLHUP | EPOLLET;
  int result = epoll_ctl(watch, EPOLL_CTL_ADD, pidfd, &interest) == 0 ? 0 : -1;
  while (result == 0) {
    // The first report after adding is the state then, a reaping included.
    epoll_event seen;
    int count = epoll_wait(watch, &seen, 1, remaining());
    if (count < 0 && errno != EINTR)
      result = -1;
    else if (count == 1 && (seen.events & EPOLLHUP) != 0)
      result = 1;
    else if (count == 0 && remaining() == 0)
      break;
  }
  close(watch);
  return result;
}

}  // namespace

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

HANDLE OpenProcess(DWORD, BOOL, DWORD pid) {
  if (pid == 0 || pid > 0x7FFFFFFFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int pidfd = PidfdOpen(static_cast<int>(pid));
  if (pidfd < 0) {
    // ESRCH: no such process; EINVAL: a thread's ID, not a process's.
    SetLastError(errno == EPERM || errno == EACCES   ? ERROR_ACCESS_DENIED
                 : errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER
                                                     : Win32ErrorFromErrno(errno));
    return nullptr;
  }
  ProcessObject* process = new ProcessObject();
  process->pid = pid;
  process->pidfd = pidfd;
  process->suspendedAtOpen = SuspendedNanoseconds();
  process->started = false;
  process->ended = false;
  process->exitBootNanoseconds = 0;
  process->exitTimeFromKernel = false;
  process->exitState = EXIT_CODE_PENDING;
  process->exitCode = STILL_ACTIVE;
  process->endSignal = 0;
  RefreshFromProc(process);
  // The stat read is the pidfd's process only if that process still exists
  // afterwards: a PID is not reused before its holder is reaped. Whether it
  // is the process a list showed is the caller's to tell, by its creation
  // time.
  if (PidfdSendSignal(pidfd, 0) != 0 && errno == ESRCH) {
    ReleaseProcessObject(process);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return AddHandle(HANDLE_KIND_PROCESS, process, ReleaseProcessObject);
}

DWORD WaitForProcessObject(void* object, DWORD milliseconds) {
  ProcessObject* process = static_cast<ProcessObject*>(object);
  const bool forever = milliseconds == INFINITE;
  const std::uint64_t deadline = SteadyMilliseconds() + (forever ? 0 : milliseconds);
  std::function<int()> remaining = [&]() -> int {
    if (forever) return -1;
    std::uint64_t now = SteadyMilliseconds();
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
  };
  for (;;) {
    int ended = AwaitPidfd(process->pidfd, remaining());
    if (ended < 0) {
      SetLastErrorFromErrno();
      return WAIT_FAILED;
    }
    if (ended == 1) break;
    if (remaining() == 0) return WAIT_TIMEOUT;
  }
  const std::uint64_t seenAt = BootClockNanoseconds();
  // The process has died; its code is known at once, unless only its
  // reaping can bring it (then the source has it, or nothing will).
  for (bool reaped = false;; reaped = true) {
    {
      std::lock_guard<std::mutex> hold(process->lock);
      NoteEnded(process, seenAt);
      ResolveExitCode(process);
      if (process->exitState == EXIT_CODE_PENDING && reaped)
        process->exitState = EXIT_CODE_UNKNOWABLE;
      if (process->exitState != EXIT_CODE_PENDING) return WAIT_OBJECT_0;
    }
    int waited = AwaitReaping(process->pidfd, remaining);
    if (waited < 0) {
      SetLastErrorFromErrno();
      return WAIT_FAILED;
    }
    if (waited == 0) return WAIT_TIMEOUT;
  }
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) {
  HandleUse use;
  if (!BeginHandleUse(handle, HANDLE_KIND_PROCESS, &use)) return FALSE;
  ProcessObject* process = static_cast<ProcessObject*>(use.object);
  BOOL known = TRUE;
  {
    std::lock_guard<std::mutex> hold(process->lock);
    CheckEnded(process);
    if (process->ended) ResolveExitCode(process);
    if (!process->ended || process->exitState == EXIT_CODE_PENDING)
      *exitCode = STILL_ACTIVE;  // running, or not reaped yet: the code is still to come
    else if (process->exitState == EXIT_CODE_KNOWN)
      *exitCode = process->exitCode;
    else
      known = FALSE;
  }
  EndHandleUse(&use);
  if (!known) SetLastError(ERROR_ACCESS_DENIED);
  return known;
}

BOOL GetProcessTimes(HANDLE handle, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user) {
  HandleUse use;
  if (!BeginHandleUse(handle, HANDLE_KIND_PROCESS, &use)) return FALSE;
  ProcessObject* process = static_cast<ProcessObject*>(use.object);
  BOOL known;
  {
    std::lock_guard<std::mutex> hold(process->lock);
    CheckEnded(process);
    // A failed read while it runs means it ended in between.
    if (!process->ended && !RefreshFromProc(process) && AwaitPidfd(process->pidfd, 0) != 0)
      NoteEnded(process, BootClockNanoseconds());
    known = process->started ? TRUE : FALSE;
    if (known) {
      *creation = SplitFileTime(BootFileTime() + TicksToFileTimeUnits(process->startTicks));
      *exit = SplitFileTime(process->ended ? BootClockToFileTime(process->exitBootNanoseconds) : 0);
      *kernel = SplitFileTime(TicksToFileTimeUnits(process->kernelTicks));
      *user = SplitFileTime(TicksToFileTimeUnits(process->userTicks));
    }
  }
  EndHandleUse(&use);
  if (!known) SetLastError(ERROR_ACCESS_DENIED);
  return known;
}
