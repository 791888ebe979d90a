#include "tracking/exit_watch.h"

#include <cstdint>

#include "tracking/process_table.h"

// The waiter alone releases a record's process handle: the poll only marks
// the record, so a handle is never closed while its waiter is blocked on it.
// Everything else that touches the handle or the fields the waiter writes
// does so under the record's lock, and checks HandleClosed first.

bool StartWatch(DWORD index) {
  ProcessData& record = DataArray[index];
  {
    std::lock_guard<std::mutex> guard(RecordLock[index]);
    record.HandleOpen = 1;
  }
  HANDLE thread = CreateThread(nullptr, WAITER_STACK_SIZE, WaitProcessThread,
                               reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(index)),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread != nullptr) {
    record.WaiterThread = thread;
    return true;
  }
  // Nobody would own the handle: give it up, so the next scan tries again.
  std::lock_guard<std::mutex> guard(RecordLock[index]);
  CloseHandle(record.Handle);
  record.Handle = nullptr;
  record.HandleOpen = 0;
  return false;
}

DWORD WINAPI WaitProcessThread(LPVOID argument) {
  const DWORD index = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(argument));
  ProcessData& record = DataArray[index];
  // Written before this thread started and never changed while it runs.
  const HANDLE process = record.Handle;

  WaitForSingleObject(process, INFINITE);
  {
    std::lock_guard<std::mutex> guard(RecordLock[index]);
    DWORD code = 0;
    record.ExitCode = GetExitCodeProcess(process, &code) ? code : UnreadExitCode;
    EndSignal[index] = GetProcessEndSignal(process);
    // A process's processor times only grow: what a scan read from the
    // process list stands where the final read gives less (Wine gives
    // nothing for another process).
    FILETIME kernel = record.KernelTime, user = record.UserTime;
    GetProcessTimes(process, &record.tStart, &record.tEnd, &kernel, &user);
    if (FileTimeValue(kernel) > FileTimeValue(record.KernelTime)) record.KernelTime = kernel;
    if (FileTimeValue(user) > FileTimeValue(record.UserTime)) record.UserTime = user;
    CloseHandle(process);
    record.HandleOpen = 0;
    record.HandleClosed = 1;
  }
  ExitThread(0);
  return 0;
}

void WatchWithHandle(DWORD index, HANDLE process, const ProcessTimes* times) {
  ProcessData& record = DataArray[index];
  record.Handle = process;
  if (!StartWatch(index)) return;
  if (times == nullptr) {
    RefreshRecordTimes(index);
    return;
  }
  std::lock_guard<std::mutex> guard(RecordLock[index]);
  if (RecordEnded(record)) return;
  record.tStart = times->creation;
  record.tEnd = times->exit;
  record.KernelTime = times->kernel;
  record.UserTime = times->user;
}

void RefreshRecordTimes(DWORD index) {
  RefreshRecordTimes(index, FILETIME{}, FILETIME{}, FILETIME{});
}

void RefreshRecordTimes(DWORD index, const FILETIME& listedCreation, const FILETIME& listedKernel,
                        const FILETIME& listedUser) {
  ProcessData& record = DataArray[index];
  std::lock_guard<std::mutex> guard(RecordLock[index]);
  if (RecordEnded(record)) return;
  // A listed process is alive, so its end time stays zero; the waiter
  // writes the final times, and nothing is taken once it has.
  if (SameCreation(listedCreation, record.tStart)) {
    record.KernelTime = listedKernel;
    record.UserTime = listedUser;
    return;
  }
  // The handle of a process the capture follows is the capture's.
  if (EventWatched[index] != 0) return;
  GetProcessTimes(record.Handle, &record.tStart, &record.tEnd, &record.KernelTime,
                  &record.UserTime);
}

void CheckLostClose(void) {
  for (DWORD i = 0; i < RecordCount; ++i) {
    ProcessData& record = DataArray[i];
    std::lock_guard<std::mutex> guard(RecordLock[i]);
    if (record.Handle == nullptr || record.HandleOpen != 1 || record.HandleClosed != 0 ||
        record.LostClose != 0 || EventWatched[i] != 0)
      continue;
    // A process that really exits with 259 is taken for running; its waiter
    // still records it.
    if (GetExitCodeProcess(record.Handle, &record.EndExitCode) &&
        record.EndExitCode != STILL_ACTIVE)
      record.LostClose = 1;
  }
}
