// What a process handle holds: the pidfd that names the process for as long
// as the handle lives (a reused PID cannot take its place), and the last
// values read about it, which stay readable after the process is gone.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/base_types.h"

enum ExitCodeState {
  EXIT_CODE_PENDING,  // running, or ended but no source has the code yet
  EXIT_CODE_KNOWN,
  EXIT_CODE_UNKNOWABLE,  // ended, and no source will ever have it
};

struct ProcessObject {
  DWORD pid;
  int pidfd;
  // How far the boot clock ran ahead of the monotonic one when the handle
  // was opened, while the process ran: the process connector's match of an
  // exit to this process works on the monotonic clock.
  std::uint64_t suspendedAtOpen;
  std::mutex lock;  // guards everything below
  bool started;     // startTicks and the CPU times have been read
  std::uint64_t startTicks;
  std::uint64_t userTicks;
  std::uint64_t kernelTicks;
  bool ended;
  // The death, on the boot clock: the kernel's own time of the exit when the
  // process connector reported it, else the earliest moment the pidfd was
  // seen readable, which it turns at the death.
  std::uint64_t exitBootNanoseconds;
  bool exitTimeFromKernel;
  ExitCodeState exitState;
  DWORD exitCode;
  DWORD endSignal;  // the signal of a death by signal, once the code is known; else 0
};

// Keeps a known wait status as the exit code and the ending signal; call
// with the lock held.
void KeepWaitStatus(ProcessObject* process, int status);

// Resolves exitState (and exitCode, and the kernel's exit time where the
// source knows it) for an ended process; call with the lock held.
void ResolveExitCode(ProcessObject* process);

// A wait status as the kernel reports it, as an exit code: the status of a
// normal exit (0..255), or 128+N for a death by signal N, as shells report it.
DWORD ExitCodeFromWaitStatus(int status);

// Waits until the process has ended and its exit code is known to a
// source, or it is clear that none will know it.
DWORD WaitForProcessObject(void* process, DWORD milliseconds);
