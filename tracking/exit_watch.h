// Exit watching: one waiter thread per watched process, and the lost-close
// poll that catches ends the waiters have not reported yet.
#pragma once

#include "platform/process_services.h"

// Starts the waiter of a record whose Handle was just opened. Returns
// false, with the handle released and the record unwatched again, when no
// thread could be started.
bool StartWatch(DWORD index);

// The four times GetProcessTimes gives.
struct ProcessTimes {
  FILETIME creation;
  FILETIME exit;
  FILETIME kernel;
  FILETIME user;
};

// Gives a record that has no handle yet the process handle just opened for
// it and starts its waiter. Its times are those just read through the
// handle, or, when none were (times null), read now; either way not over
// the final ones the waiter may have written already.
void WatchWithHandle(DWORD index, HANDLE process, const ProcessTimes* times);

DWORD WINAPI WaitProcessThread(LPVOID index);

// Reads a watched record's four times through its handle, under its lock,
// unless the handle has been released.
void RefreshRecordTimes(DWORD index);

// The same from a process list's times for the record's PID, which are taken
// only when they are the record's own process's (the same creation time);
// otherwise, or when the list has no times, through the handle.
void RefreshRecordTimes(DWORD index, const FILETIME& listedCreation, const FILETIME& listedKernel,
                        const FILETIME& listedUser);

void CheckLostClose(void);
