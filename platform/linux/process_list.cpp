// The process list: each snapshot walks a pass over /proc (process_pass.h)
// of its own, with its own cursor; the scan's list reads a pass in place.
// A process's module list is reduced to what /proc tells: its executable.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

#include "common/utf8.h"
#include "platform/linux/clock.h"
#include "platform/linux/errors.h"
#include "platform/linux/handle_table.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/process_pass.h"
#include "platform/process_services.h"

namespace {

struct ProcessSnapshot {
  std::shared_ptr<const ProcessPass> pass;  // immutable, shared
  std::atomic<std::size_t> next;
};

void ReleaseProcessSnapshot(void* object) { delete static_cast<ProcessSnapshot*>(object); }

void FillEntry(const ProcessPass& pass, const PassEntry& from, PROCESSENTRY32W* to) {
  to->cntUsage = 0;
  to->th32ProcessID = from.pid;
  to->th32DefaultHeapID = 0;
  to->th32ModuleID = 0;
  to->cntThreads = from.threadCount;
  to->th32ParentProcessID = from.parentPid;
  to->pcPriClassBase = 8;  // normal priority class
  to->dwFlags = 0;
  const WCHAR* name = &pass.names[from.nameOffset];
  for (std::uint32_t i = 0; i <= from.nameLength; ++i) to->szExeFile[i] = name[i];
}

BOOL NextEntry(HANDLE handle, PROCESSENTRY32W* entry, bool first) {
  if (entry == nullptr || entry->dwSize != sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HandleUse use;
  if (!BeginHandleUse(handle, HANDLE_KIND_PROCESS_SNAPSHOT, &use)) return FALSE;
  ProcessSnapshot* snapshot = static_cast<ProcessSnapshot*>(use.object);
  const ProcessPass& pass = *snapshot->pass;
  // Each call takes an entry of its own, also when two threads share
  // the handle.
  std::size_t at = 0;
  if (first)
    snapshot->next.store(1);
  else
    at = snapshot->next.fetch_add(1);
  const BOOL found = at < pass.entries.size() ? TRUE : FALSE;
  if (found) FillEntry(pass, pass.entries[at], entry);
  EndHandleUse(&use);
  if (!found) SetLastError(ERROR_NO_MORE_FILES);
  return found;
}

HANDLE AddProcessSnapshot(std::shared_ptr<const ProcessPass> pass) {
  if (pass == nullptr) {
    SetLastErrorFromErrno();
    return INVALID_HANDLE_VALUE;
  }
  ProcessSnapshot* snapshot = new ProcessSnapshot();
  snapshot->pass = std::move(pass);
  snapshot->next.store(0);
  return AddHandle(HANDLE_KIND_PROCESS_SNAPSHOT, snapshot, ReleaseProcessSnapshot);
}

HANDLE CreateProcessSnapshot(void) { return AddProcessSnapshot(TakeProcessPass()); }

struct ModuleSnapshot {
  DWORD pid;
  char path[PATH_MAX];
};

void ReleaseModuleSnapshot(void* object) { delete static_cast<ModuleSnapshot*>(object); }

bool ProcessFolderExists(DWORD pid) {
  char folder[32];
  std::snprintf(folder, sizeof folder, "/proc/%u", static_cast<unsigned>(pid));
  return access(folder, F_OK) == 0;
}

void SetModuleError(int error, bool processListed) {
  if (error == EACCES || error == EPERM)
    SetLastError(ERROR_ACCESS_DENIED);
  else if (error == ENOENT && processListed)
    SetLastError(ERROR_PARTIAL_COPY);  // a kernel thread or an ended process: no image
  else
    SetLastError(ERROR_INVALID_PARAMETER);  // no such process
}

HANDLE CreateModuleSnapshot(DWORD pid) {
  ModuleSnapshot* snapshot = new ModuleSnapshot();
  snapshot->pid = pid == 0 ? static_cast<DWORD>(getpid()) : pid;
  if (ReadExecutablePath(AT_FDCWD, pid, snapshot->path, sizeof snapshot->path) <= 0) {
    int error = errno;
    delete snapshot;
    SetModuleError(error, error == ENOENT && ProcessFolderExists(pid));
    return INVALID_HANDLE_VALUE;
  }
  // The module belongs to the process the last list showed. One that has
  // exec'd another program since is, as that list saw it, gone: its new
  // path paired with the name it was listed under would describe neither.
  if (ListedUnderAnotherExecutable(snapshot->pid, snapshot->path)) {
    delete snapshot;
    SetModuleError(ENOENT, false);
    return INVALID_HANDLE_VALUE;
  }
  return AddHandle(HANDLE_KIND_MODULE_SNAPSHOT, snapshot, ReleaseModuleSnapshot);
}

}  // namespace

HANDLE CreateProcessTreeSnapshot(DWORD rootPid) {
  std::shared_ptr<const ProcessPass> pass = TakeTreePass(rootPid);
  return AddProcessSnapshot(pass != nullptr ? std::move(pass) : TakeProcessPass());
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD pid) {
  if ((flags & TH32CS_SNAPMODULE) != 0) return CreateModuleSnapshot(pid);
  if ((flags & TH32CS_SNAPPROCESS) != 0) return CreateProcessSnapshot();
  SetLastError(ERROR_NOT_SUPPORTED);
  return INVALID_HANDLE_VALUE;
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return NextEntry(snapshot, entry, true);
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  return NextEntry(snapshot, entry, false);
}

// The scan's list is the tree snapshot's pass, read in place, with the
// processor times its stat lines already hold: a scan then reads no stat
// file twice.
DWORD ListProcessTree(DWORD rootPid, LISTED_PROCESS_SINK sink, void* context) {
  std::shared_ptr<const ProcessPass> pass = TakeTreePass(rootPid);
  if (pass == nullptr) pass = TakeProcessPass();
  if (pass == nullptr) {
    SetLastErrorFromErrno();
    return LIST_SNAPSHOT_FAILED;
  }
  if (pass->entries.empty()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return LIST_FIRST_FAILED;
  }
  const std::uint64_t boot = BootFileTime();
  for (const PassEntry& entry : pass->entries) {
    LISTED_PROCESS listed;
    listed.ProcessID = entry.pid;
    listed.ParentID = entry.parentPid;
    // As GetProcessTimes gives them, so that a record's creation time
    // matches its listed one exactly.
    listed.CreationTime = SplitFileTime(boot + TicksToFileTimeUnits(entry.startTicks));
    listed.KernelTime = SplitFileTime(TicksToFileTimeUnits(entry.kernelTicks));
    listed.UserTime = SplitFileTime(TicksToFileTimeUnits(entry.userTicks));
    listed.ExeName = &pass->names[entry.nameOffset];
    sink(&listed, context);
  }
  return LIST_OK;
}

BOOL Module32FirstW(HANDLE handle, MODULEENTRY32W* entry) {
  if (entry == nullptr || entry->dwSize != sizeof(MODULEENTRY32W)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HandleUse use;
  if (!BeginHandleUse(handle, HANDLE_KIND_MODULE_SNAPSHOT, &use)) return FALSE;
  const ModuleSnapshot* snapshot = static_cast<const ModuleSnapshot*>(use.object);
  entry->th32ModuleID = 1;
  entry->th32ProcessID = snapshot->pid;
  entry->GlblcntUsage = 0xFFFF;
  entry->ProccntUsage = 0xFFFF;
  entry->modBaseAddr = nullptr;
  entry->modBaseSize = 0;
  entry->hModule = nullptr;
  SystemNameToUtf16(PathBaseName(snapshot->path), entry->szModule, MAX_MODULE_NAME32 + 1);
  SystemNameToUtf16(snapshot->path, entry->szExePath, MAX_PATH);
  EndHandleUse(&use);
  return TRUE;
}
