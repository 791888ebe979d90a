// The scan's list: the tree snapshot's entries, without times, so that the
// scan reads every watched record's times through its handle, and the
// snapshot's counts and faults stand for the list's.
#include "platform/process_services.h"

DWORD ListProcessTree(DWORD rootPid, LISTED_PROCESS_SINK sink, void* context) {
  HANDLE snapshot = CreateProcessTreeSnapshot(rootPid);
  if (snapshot == INVALID_HANDLE_VALUE) return LIST_SNAPSHOT_FAILED;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  if (!Process32FirstW(snapshot, &entry)) {
    CloseHandle(snapshot);
    return LIST_FIRST_FAILED;
  }
  do {
    LISTED_PROCESS listed{};
    listed.ProcessID = entry.th32ProcessID;
    listed.ParentID = entry.th32ParentProcessID;
    listed.ExeName = entry.szExeFile;
    sink(&listed, context);
  } while (Process32NextW(snapshot, &entry));
  CloseHandle(snapshot);
  return LIST_OK;
}
