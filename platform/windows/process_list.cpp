// The process list. The scan's list comes from one system query: Toolhelp
// builds its snapshot from the same query and then hands it out an entry
// per call, each call mapping the snapshot anew (under Wine each also a
// server request), and has no times, so a scan would add a GetProcessTimes
// per record. The query gives every process with its times in one read.
#include <winternl.h>

#include <vector>

#include "platform/process_services.h"

namespace {

constexpr NTSTATUS InfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// Kept from scan to scan, so that a steady list is read in one query. It
// grows to the largest list seen, with room for a few more processes.
std::vector<ULONGLONG> ListBuffer(64 * 1024 / sizeof(ULONGLONG));

// The process list into ListBuffer; the query's status.
NTSTATUS QueryProcessList() {
  NTSTATUS status = InfoLengthMismatch;
  for (int attempt = 0; attempt < 8 && status == InfoLengthMismatch; ++attempt) {
    const ULONG bytes = static_cast<ULONG>(ListBuffer.size() * sizeof(ULONGLONG));
    ULONG needed = 0;
    status = NtQuerySystemInformation(SystemProcessInformation, ListBuffer.data(), bytes, &needed);
    if (status == InfoLengthMismatch) {
      // Processes may start between two queries: ask for a quarter more.
      const ULONG wanted = (needed > bytes ? needed : 2 * bytes) / 4 * 5;
      ListBuffer.assign(wanted / sizeof(ULONGLONG) + 1, 0);
    }
  }
  return status;
}

FILETIME FileTimeOf(const LARGE_INTEGER& value) {
  FILETIME time;
  time.dwLowDateTime = value.LowPart;
  time.dwHighDateTime = static_cast<DWORD>(value.HighPart);
  return time;
}

DWORD ProcessIdOf(HANDLE id) { return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(id)); }

// Toolhelp's name for the idle process, which the query leaves unnamed.
const WCHAR IdleProcessName[] = L"[System Process]";

}  // namespace

DWORD ListProcessTree(DWORD, LISTED_PROCESS_SINK sink, void* context) {
  const NTSTATUS status = QueryProcessList();
  if (!NT_SUCCESS(status)) {
    SetLastError(RtlNtStatusToDosError(status));
    return LIST_SNAPSHOT_FAILED;
  }
  const unsigned char* at = reinterpret_cast<const unsigned char*>(ListBuffer.data());
  WCHAR name[MAX_PATH];
  for (;;) {
    const auto* process = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(at);
    std::size_t length = process->ImageName.Buffer == nullptr ? 0 : process->ImageName.Length / 2;
    if (length > MAX_PATH - 1) length = MAX_PATH - 1;
    for (std::size_t i = 0; i < length; ++i) name[i] = process->ImageName.Buffer[i];
    name[length] = 0;

    LISTED_PROCESS listed{};
    listed.ProcessID = ProcessIdOf(process->UniqueProcessId);
    listed.ParentID = ProcessIdOf(process->InheritedFromUniqueProcessId);
    listed.CreationTime = FileTimeOf(process->CreateTime);
    listed.KernelTime = FileTimeOf(process->KernelTime);
    listed.UserTime = FileTimeOf(process->UserTime);
    listed.ExeName = listed.ProcessID == 0 && length == 0 ? IdleProcessName : name;
    sink(&listed, context);
    if (process->NextEntryOffset == 0) break;
    at += process->NextEntryOffset;
  }
  return LIST_OK;
}

// The snapshot for a walk of a process tree. Toolhelp has no snapshot of
// one tree, and its full snapshot costs little next to the walk, so the
// tree's walk reads the full one.
HANDLE CreateProcessTreeSnapshot(DWORD) { return CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0); }
