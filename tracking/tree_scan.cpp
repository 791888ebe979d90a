#include "tracking/tree_scan.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/wide_text.h"
#include "control/debug_line.h"
#include "control/settings.h"
#include "platform/console_services.h"
#include "tracking/command_lines.h"
#include "tracking/exit_watch.h"
#include "tracking/process_table.h"

namespace {

// PIDs from the scan's starting parent down to the level being walked.
// Parent links can form loops (reused PIDs; PID 0 is its own parent), so a
// PID already on this path is never descended into again.
constexpr int MaxScanDepth = 2048;
DWORD ScanPath[MaxScanDepth];
int ScanDepth = 0;

bool OnScanPath(DWORD pid) {
  for (int i = 0; i < ScanDepth; ++i)
    if (ScanPath[i] == pid) return true;
  return false;
}

// Reads the first entry of a process snapshot just taken; on failure
// prints the routine's diagnostic and returns INVALID_HANDLE_VALUE with
// nothing left open.
HANDLE OpenProcessList(HANDLE snapshot, PROCESSENTRY32W* first, const WCHAR* snapshotFail,
                       const WCHAR* firstFail) {
  if (snapshot == INVALID_HANDLE_VALUE) {
    DebugLine(snapshotFail);
    return INVALID_HANDLE_VALUE;
  }
  first->dwSize = sizeof(*first);
  if (!Process32FirstW(snapshot, first)) {
    DebugLine(firstFail);
    CloseHandle(snapshot);
    return INVALID_HANDLE_VALUE;
  }
  return snapshot;
}

// The process opened for a listed PID is the one listed only if it was
// created when the list says: the listed one may have ended during the walk
// and its PID gone to another process, which must not be watched, timed or
// captured as the tree's. Where either time is missing there is nothing to
// compare.
bool IsListedProcess(const FILETIME& creation, const FILETIME& listedCreation) {
  return FileTimeValue(listedCreation) == 0 || FileTimeValue(creation) == 0 ||
         SameCreation(creation, listedCreation);
}

// True when the listed process was opened and is watched from now on. Its
// times are read once, for the comparison and for the record.
bool OpenAndWatch(DWORD index, DWORD pid, const FILETIME& listedCreation) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  ProcessTimes times{};
  const bool timed = process != nullptr && GetProcessTimes(process, &times.creation, &times.exit,
                                                           &times.kernel, &times.user);
  if (timed && !IsListedProcess(times.creation, listedCreation)) {
    CloseHandle(process);  // the listed process is gone: as if it could not be opened
    process = nullptr;
  }
  if (process == nullptr) {
    DebugLine(WSTR("\nGetProcessList(): OpenProcess fail!\n"));
    return false;
  }
  ReadRecordCommandLine(index, process);
  WatchWithHandle(index, process, timed ? &times : nullptr);
  return true;
}

// The scan's one process list, read into memory at the scan's start:
// every level and every child count is served from it, so the whole walk
// sees one consistent list, and a process started during the walk is met
// by the next scan at every level alike.
struct ListedProcess {
  DWORD pid;
  DWORD parentPid;
  FILETIME creation;  // the times are zero where the list has none
  FILETIME kernel;
  FILETIME user;
  std::size_t nameOffset;  // in ListedNames, terminated
};
std::vector<ListedProcess> Listed;  // in list order
std::vector<WCHAR> ListedNames;
// Indices into Listed, ordered by parent PID and, for one parent, in
// list order: the children of a PID are one range of it.
std::vector<std::size_t> ByParent;

void RecordEntry(DWORD index, const ListedProcess& listed) {
  const DWORD pid = listed.pid;
  const WCHAR* name = &ListedNames[listed.nameOffset];
  FillRecordKey(index, listed.parentPid, pid, name);
  ProcessData& record = DataArray[index];
  // A process keeps its executable for life (an exec that changes it
  // changes the name, and so the record), so a path read from a module once
  // is not read again. A path read by an earlier scan is also kept when a
  // later read fails, as it may for a process caught while it ends.
  if (ModulePathRead[index] == 0) {
    if (GetModuleName(record.FilePathName, pid))
      ModulePathRead[index] = 1;
    else if (record.FilePathName[0] == 0)
      WideCopy(record.FilePathName, MAX_PATH, name);
  }

  // A watched record keeps its handle's value for good, ended or not; only a
  // record that was never watched has none, and is opened now. A process the
  // capture follows may have no handle, and needs none.
  if (record.Handle != nullptr || EventWatched[index] != 0) {
    RefreshRecordTimes(index, listed.creation, listed.kernel, listed.user);
    RetryRecordCommandLine(index);
  } else if (OpenAndWatch(index, pid, listed.creation) && blEvents)
    JoinProcessCapture(pid, listed.creation);
}

void TakeListed(const LISTED_PROCESS* process, void*) {
  const std::size_t offset = ListedNames.size();
  Listed.push_back({process->ProcessID, process->ParentID, process->CreationTime,
                    process->KernelTime, process->UserTime, offset});
  std::size_t length = 0;
  while (length + 1 < MAX_PATH && process->ExeName[length] != 0) ++length;
  ListedNames.insert(ListedNames.end(), process->ExeName, process->ExeName + length);
  ListedNames.push_back(0);
}

// Reads the whole list; 0 (diagnostic printed, nothing open) on failure.
int ReadProcessList(DWORD rootPid) {
  Listed.clear();
  ListedNames.clear();
  ByParent.clear();
  switch (ListProcessTree(rootPid, TakeListed, nullptr)) {
    case LIST_OK:
      break;
    case LIST_FIRST_FAILED:
      DebugLine(WSTR("\nGetProcessList(): Process32First fail!\n"));
      return 0;
    default:
      DebugLine(WSTR("\nGetParentList(): CreateToolhelp32Snapshot fail!\n"));
      return 0;
  }

  ByParent.resize(Listed.size());
  for (std::size_t i = 0; i < Listed.size(); ++i) ByParent[i] = i;
  std::stable_sort(ByParent.begin(), ByParent.end(), [](std::size_t a, std::size_t b) {
    return Listed[a].parentPid < Listed[b].parentPid;
  });
  return 1;
}

// The entries whose parent is pid, as [first, last) in ByParent; every
// entry for PID 0, as a lookup of the children of 0 counts them.
void ChildRange(DWORD pid, std::size_t* first, std::size_t* last) {
  if (pid == 0) {
    *first = 0;
    *last = ByParent.size();
    return;
  }
  auto begin =
      std::lower_bound(ByParent.begin(), ByParent.end(), pid,
                       [](std::size_t at, DWORD parent) { return Listed[at].parentPid < parent; });
  auto end = std::upper_bound(begin, ByParent.end(), pid, [](DWORD parent, std::size_t at) {
    return parent < Listed[at].parentPid;
  });
  *first = static_cast<std::size_t>(begin - ByParent.begin());
  *last = static_cast<std::size_t>(end - ByParent.begin());
}

void WalkLevel(DWORD parentPid) {
  std::size_t first, last;
  ChildRange(parentPid, &first, &last);
  ScanPath[ScanDepth++] = parentPid;
  for (std::size_t at = first; at < last; ++at) {
    // Level 0 walks every entry in list order; other levels walk their
    // range, which keeps list order too.
    const ListedProcess& listed = Listed[parentPid == 0 ? at : ByParent[at]];
    DWORD index = GetProcessIndex(&ListedNames[listed.nameOffset], listed.parentPid, listed.pid);
    if (index == NoFreeRecord) continue;  // table full: the loop ends the run
    RecordEntry(index, listed);

    ProcessData& record = DataArray[index];
    std::size_t childFirst, childLast;
    ChildRange(record.ProcessID, &childFirst, &childLast);
    record.SubProcessNo = static_cast<DWORD>(childLast - childFirst);
    if (record.SubProcessNo != 0 && !OnScanPath(record.ProcessID) && ScanDepth < MaxScanDepth)
      WalkLevel(record.ProcessID);
  }
  --ScanDepth;
}

}  // namespace

int GetProcessList(DWORD parentPid) {
  if (!ReadProcessList(parentPid)) return 0;
  WalkLevel(parentPid);
  return 1;
}

DWORD GetParentProcessID(DWORD pid) {
  // The tree below pid holds pid itself: at start-up, where pid is the
  // program's own, it is just the program on a system that can list a
  // process's children.
  PROCESSENTRY32W entry;
  HANDLE snapshot =
      OpenProcessList(CreateProcessTreeSnapshot(pid), &entry,
                      WSTR("\nGetParentProcessID(): CreateToolhelp32Snapshot fail!\n"),
                      WSTR("\nGetParentProcessID(): Process32First fail!\n"));
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  DWORD parent = 0;
  do {
    if (entry.th32ProcessID == pid) {
      parent = entry.th32ParentProcessID;
      break;
    }
  } while (Process32NextW(snapshot, &entry));
  CloseHandle(snapshot);
  return parent;
}

int GetSubProcessNo(DWORD pid, DWORD* count) {
  *count = 0;
  PROCESSENTRY32W entry;
  HANDLE snapshot = OpenProcessList(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), &entry,
                                    WSTR("\nGetSubProcessNo(): CreateToolhelp32Snapshot fail!\n"),
                                    WSTR("\nGetSubProcessNo(): Process32First fail!\n"));
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  do {
    if (pid == 0 || entry.th32ParentProcessID == pid) ++*count;
  } while (Process32NextW(snapshot, &entry));
  CloseHandle(snapshot);
  return 1;
}

int GetModuleName(WCHAR* path, DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
  if (snapshot == INVALID_HANDLE_VALUE) {
    DebugLine(WSTR("\nGetModuleName(): CreateToolhelp32Snapshot fail!\n"));
    return 0;
  }
  MODULEENTRY32W module;
  module.dwSize = sizeof(module);
  if (!Module32FirstW(snapshot, &module)) {
    DebugLine(WSTR("\nGetModuleName(): Module32First fail!\n"));
    CloseHandle(snapshot);
    return 0;
  }
  WideCopy(path, MAX_PATH, module.szExePath);
  CloseHandle(snapshot);
  return 1;
}
