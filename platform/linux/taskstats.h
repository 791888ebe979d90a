// The kernel's taskstats exit notifications: a record of every process as
// it ends, with its command name, sent while the task still exists. A
// process that lived a few hundred microseconds has lost its executable
// and its /proc files before a scan could read them; this still names it.
// Needs root (CAP_NET_ADMIN) in the initial namespaces.
#pragma once

#include <cstdint>

#include "platform/base_types.h"

// One ended process. Times are those of the task whose exit ended the
// process: the whole process's when it had a single thread, otherwise the
// last thread's own (elapsed is then the process's, from its start).
struct TaskExit {
  DWORD pid;        // the process's (thread group's) ID
  DWORD parentPid;  // its parent's process ID at the exit
  int status;       // the wait status, as the kernel gives it
  std::uint64_t userMicroseconds;
  std::uint64_t systemMicroseconds;
  std::uint64_t elapsedMicroseconds;
  char command[16];  // the main thread's name, terminated
};

// Receives each exit on the listener's thread: it must only take note.
typedef void (*TaskExitSink)(const TaskExit& exit);

// Resolves the TASKSTATS generic netlink family, registers for the exits
// on every possible CPU and starts the thread that passes each exit to
// sink. Exits that arrive while the registration is being acknowledged
// are passed on from the calling thread, before this returns. False, with
// nothing left open or running, when the family cannot be resolved or the
// registration is refused. Further calls return the first answer and keep
// the first sink.
//
// One exit is passed on per process, when its last thread ends (the
// kernel marks that task's record). Kernels whose taskstats is older than
// version 12 (2022; every kernel from 6.1 has it) mark neither that nor
// the thread group: there every task's exit is passed on, a thread's
// under its thread ID as if it were a process, and a thread's status may
// read 0.
bool StartTaskstatsListener(TaskExitSink sink);

// Notifications lost so far: each time the kernel reported the socket's
// buffer full (ENOBUFS, which may stand for several dropped at once), and
// any notification too long to read whole.
DWORD TaskstatsEventsLost(void);
