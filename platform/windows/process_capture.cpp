// Event capture on Windows, with no administrator rights: a job object
// whose completion port reports every process created in it. The watched
// tree's root and each process a scan meets outside the job are assigned
// to it; their descendants are born in it. A child started with
// CREATE_BREAKAWAY_FROM_JOB may still leave (the job allows it), and before
// Windows 8 a process already in a job cannot join another.
#include <windows.h>
#include <winternl.h>

#include <deque>
#include <list>
#include <mutex>

#include "platform/process_services.h"

namespace {

HANDLE Job = nullptr;
HANDLE Port = nullptr;
DWORD RootPid = 0;

std::mutex capturedLock;  // guards captured
std::deque<CAPTURED_PROCESS> captured;

const WCHAR* BaseName(const WCHAR* path) {
  const WCHAR* name = path;
  for (const WCHAR* p = path; *p != 0; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  return name;
}

void CopyText(WCHAR* to, const WCHAR* from) {
  std::size_t i = 0;
  for (; i + 1 < MAX_PATH && from[i] != 0; ++i) to[i] = from[i];
  to[i] = 0;
}

// The parent and the name as a snapshot lists them, while it does.
bool ListedEntry(DWORD pid, PROCESSENTRY32W* found) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  bool listed = false;
  found->dwSize = sizeof(*found);
  if (Process32FirstW(snapshot, found)) {
    do {
      listed = found->th32ProcessID == pid;
    } while (!listed && Process32NextW(snapshot, found));
  }
  CloseHandle(snapshot);
  return listed;
}

// Parent, name and path of a process that may already have ended: its
// handle still answers for it.
void Describe(HANDLE process, DWORD pid, CAPTURED_PROCESS* entry) {
  entry->ProcessID = pid;
  entry->ParentID = 0;
  entry->ExeName[0] = 0;
  entry->FilePathName[0] = 0;
  DWORD size = MAX_PATH;
  if (process != nullptr && QueryFullProcessImageNameW(process, 0, entry->FilePathName, &size))
    CopyText(entry->ExeName, BaseName(entry->FilePathName));
  PROCESS_BASIC_INFORMATION basic;
  ULONG length = 0;
  if (process != nullptr && NtQueryInformationProcess(process, ProcessBasicInformation, &basic,
                                                      sizeof basic, &length) == 0)
    entry->ParentID = static_cast<DWORD>(basic.InheritedFromUniqueProcessId);
  PROCESSENTRY32W listed;
  if ((entry->ParentID == 0 || entry->ExeName[0] == 0) && ListedEntry(pid, &listed)) {
    entry->ParentID = listed.th32ParentProcessID;
    CopyText(entry->ExeName, listed.szExeFile);
  }
}

// A process is reported at its creation, before its image is mapped: its
// name can be read only a little later. Those still unnamed are asked again
// every few milliseconds, for this long at most.
constexpr DWORD NamePatience = 10000;
constexpr DWORD NameRetry = 2;

struct Unnamed {
  CAPTURED_PROCESS entry;
  DWORD since;
};

void HandOver(const CAPTURED_PROCESS& entry) {
  std::lock_guard<std::mutex> hold(capturedLock);
  captured.push_back(entry);
}

void RetryNames(std::list<Unnamed>& unnamed) {
  const DWORD now = GetTickCount();
  for (auto item = unnamed.begin(); item != unnamed.end();) {
    Describe(item->entry.Process, item->entry.ProcessID, &item->entry);
    if (item->entry.ExeName[0] != 0) {
      HandOver(item->entry);
    } else if (now - item->since > NamePatience) {
      if (item->entry.Process != nullptr) CloseHandle(item->entry.Process);
    } else {
      ++item;
      continue;
    }
    item = unnamed.erase(item);
  }
}

DWORD WINAPI CaptureProcesses(LPVOID) {
  std::list<Unnamed> unnamed;
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    const BOOL got = GetQueuedCompletionStatus(Port, &message, &key, &detail,
                                               unnamed.empty() ? INFINITE : NameRetry);
    const DWORD pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
    // The root is not part of its own tree.
    if (got && message == JOB_OBJECT_MSG_NEW_PROCESS && pid != RootPid) {
      // Opened at once: the handle keeps the process answerable however
      // short its life.
      Unnamed item;
      item.entry.Process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
      item.entry.ProcessID = pid;
      item.entry.ExeName[0] = 0;
      item.since = GetTickCount();
      if (item.entry.Process != nullptr) unnamed.push_back(item);
    }
    RetryNames(unnamed);
  }
}

bool AssignToJob(DWORD pid) {
  HANDLE process =
      OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  BOOL inJob = FALSE;
  bool assigned = (IsProcessInJob(process, Job, &inJob) && inJob) ||
                  AssignProcessToJobObject(Job, process) != FALSE;
  CloseHandle(process);
  return assigned;
}

void GiveUp(void) {
  if (Port != nullptr) CloseHandle(Port);
  if (Job != nullptr) CloseHandle(Job);
  Port = nullptr;
  Job = nullptr;
}

}  // namespace

BOOL StartProcessCapture(DWORD rootPid, const WCHAR** reason) {
  RootPid = rootPid;
  Job = CreateJobObjectW(nullptr, nullptr);
  Port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association;
  association.CompletionKey = Job;
  association.CompletionPort = Port;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (Job == nullptr || Port == nullptr ||
      !SetInformationJobObject(Job, JobObjectAssociateCompletionPortInformation, &association,
                               sizeof association) ||
      !SetInformationJobObject(Job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    GiveUp();
    *reason = WSTR("-ev: no job object could be made: only scans record processes.\n");
    return FALSE;
  }
  if (!AssignToJob(rootPid)) {
    GiveUp();
    *reason = WSTR(
        "-ev: the watched processes cannot join a job (before Windows 8, not when they are "
        "in one already): only scans record processes.\n");
    return FALSE;
  }
  HANDLE thread = CreateThread(nullptr, 0, CaptureProcesses, nullptr, 0, nullptr);
  if (thread == nullptr) {
    // The job stays: closing it now would change nothing for its members.
    *reason = WSTR("-ev: the capture thread could not start: only scans record processes.\n");
    return FALSE;
  }
  CloseHandle(thread);
  return TRUE;
}

BOOL NextCapturedProcess(CAPTURED_PROCESS* entry) {
  std::lock_guard<std::mutex> hold(capturedLock);
  if (captured.empty()) return FALSE;
  *entry = captured.front();
  captured.pop_front();
  return TRUE;
}

void JoinProcessCapture(DWORD pid) {
  if (Job != nullptr) AssignToJob(pid);
}
