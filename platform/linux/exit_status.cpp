// Exit codes of processes that are not our children. First the stat file
// of the zombie: from its death until its parent reaps it, the kernel shows
// its wait status there to whoever may inspect it, so the code is known at
// the death however late the parent reaps. Where that cannot serve (another
// user's process, or one reaped before we looked), two kernel sources: the
// pidfd's exit information (Linux 6.15 on, no privileges; present once the
// parent has reaped the process) and the process connector (root or
// CAP_NET_ADMIN, older kernels). Which of the two serves is probed at run
// time.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/linux/clock.h"
#include "platform/linux/compat.h"
#include "platform/linux/exit_connector.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/process_handles.h"

namespace {

constexpr int notChosen = -1;
std::atomic<int> servingSource{notChosen};
std::mutex choiceLock;

// A child that ends at once, reaped by us, tells whether its pidfd then
// still carries the exit status.
bool PidfdInfoCarriesExitCodes(void) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(0);
  int pidfd = PidfdOpen(child);
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (pidfd < 0) return false;
  PidfdInfo info;
  bool carries =
      PidfdGetInfo(pidfd, PIDFD_INFO_EXIT_BIT, &info) == 0 && (info.mask & PIDFD_INFO_EXIT_BIT);
  close(pidfd);
  return carries;
}

int ProbeSources(void) {
  if (PidfdInfoCarriesExitCodes()) return EXIT_CODE_SOURCE_PIDFD_INFO;
  if (StartExitConnector()) return EXIT_CODE_SOURCE_CONNECTOR;
  return EXIT_CODE_SOURCE_NONE;
}

void ResolveFromPidfdInfo(ProcessObject* process) {
  // The kernel reads the exit information before it looks for the task, so
  // a reap falling between the two gives neither. The information is kept
  // before the task goes, so once it has gone a second look finds it.
  for (int look = 0; look < 2; ++look) {
    PidfdInfo info;
    if (PidfdGetInfo(process->pidfd, PIDFD_INFO_EXIT_BIT, &info) != 0) break;
    if ((info.mask & PIDFD_INFO_EXIT_BIT) != 0) {
      process->exitState = EXIT_CODE_KNOWN;
      KeepWaitStatus(process, info.exitStatus);
      return;
    }
    // No exit information yet: a zombie its parent has not reaped.
    if (PidfdSendSignal(process->pidfd, 0) == 0 || errno != ESRCH) return;
  }
  process->exitState = EXIT_CODE_UNKNOWABLE;  // reaped, and nothing kept
}

// The kernel shows a zombie's exit status only to whoever may inspect the
// process, and 0 to anyone else. Its namespace links are guarded by that
// very check and stay readable on a zombie, so reading one tells a real 0.
bool MayInspect(DWORD pid) {
  char name[48];
  std::snprintf(name, sizeof name, "/proc/%u/ns/user", static_cast<unsigned>(pid));
  char target[64];
  if (readlink(name, target, sizeof target) >= 0) return true;
  return errno == ENOENT && geteuid() == 0;  // a kernel without user namespaces
}

bool ResolveFromZombie(ProcessObject* process) {
  ProcStat stat;
  if (!process->started || !ReadProcStat(AT_FDCWD, process->pid, &stat) ||
      stat.startTicks != process->startTicks || stat.state != 'Z' || stat.exitStatus < 0)
    return false;
  if (stat.exitStatus == 0 && !MayInspect(process->pid)) return false;
  // Both reads were of this process only if it is still there, unreaped.
  if (PidfdSendSignal(process->pidfd, 0) != 0 && errno == ESRCH) return false;
  process->exitState = EXIT_CODE_KNOWN;
  KeepWaitStatus(process, stat.exitStatus);
  return true;
}

// The connector gives the kernel's time of the exit besides the code; an
// ended process it does not know now it never will, as the kernel sends
// the exit event before the pidfd turns readable.
bool ResolveFromConnector(ProcessObject* process) {
  int status;
  std::uint64_t exitBootNanoseconds;
  if (!process->started ||
      !FindConnectorExit(process->pid, TicksToNanoseconds(process->startTicks),
                         process->suspendedAtOpen, &status, &exitBootNanoseconds))
    return false;
  process->exitState = EXIT_CODE_KNOWN;
  KeepWaitStatus(process, status);
  process->exitBootNanoseconds = exitBootNanoseconds;
  process->exitTimeFromKernel = true;
  return true;
}

}  // namespace

void KeepWaitStatus(ProcessObject* process, int status) {
  process->exitCode = ExitCodeFromWaitStatus(status);
  process->endSignal = WIFSIGNALED(status) ? static_cast<DWORD>(WTERMSIG(status)) : 0;
}

DWORD ExitCodeFromWaitStatus(int status) {
  if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
  return static_cast<DWORD>(WEXITSTATUS(status));
}

void ResolveExitCode(ProcessObject* process) {
  if (process->exitState != EXIT_CODE_PENDING) return;
  const int source = ServingExitCodeSource();
  if (source == EXIT_CODE_SOURCE_CONNECTOR && ResolveFromConnector(process)) return;
  if (ResolveFromZombie(process)) return;
  if (source == EXIT_CODE_SOURCE_PIDFD_INFO)
    ResolveFromPidfdInfo(process);  // stays pending for a zombie until its reaping
  else
    process->exitState = EXIT_CODE_UNKNOWABLE;
}

void SelectExitCodeSource(void) { ServingExitCodeSource(); }

int ServingExitCodeSource(void) {
  int source = servingSource.load();
  if (source != notChosen) return source;
  std::lock_guard<std::mutex> hold(choiceLock);
  if (servingSource.load() == notChosen) servingSource.store(ProbeSources());
  return servingSource.load();
}

void ForceExitCodeSource(int which) {
  std::lock_guard<std::mutex> hold(choiceLock);
  switch (which) {
    case EXIT_CODE_SOURCE_PIDFD_INFO:
    case EXIT_CODE_SOURCE_NONE:
      servingSource.store(which);
      break;
    case EXIT_CODE_SOURCE_CONNECTOR:
      servingSource.store(StartExitConnector() ? which : EXIT_CODE_SOURCE_NONE);
      break;
    default:
      servingSource.store(ProbeSources());
      break;
  }
}

const char* ExitCodeSourceName(int source) {
  switch (source) {
    case EXIT_CODE_SOURCE_PIDFD_INFO:
      return "pidfd info";
    case EXIT_CODE_SOURCE_CONNECTOR:
      return "process connector";
    default:
      return "no source";
  }
}
