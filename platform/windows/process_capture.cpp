// Event capture on Windows, with no administrator rights: a job object
// whose completion port reports every process created in it and every
// process that ends in it. The watched tree's root and each process a scan
// meets outside the job are assigned to it; their descendants are born in
// it. A child started with CREATE_BREAKAWAY_FROM_JOB may still leave (the
// job allows it), and before Windows 8 a process already in a job cannot
// join another.
//
// The capture thread's first act on a new process is to open it: a process
// that ends and is closed by its parent before that is lost, so the port
// is drained and every new process opened before anything else is done.
// The handle is the capture's until the process's end report, which it
// reads the code and the times through. Once the new processes are open,
// their command lines are read, before a brief one ends and takes its
// line with it; the reports carry a key to the line.
#include <windows.h>
#include <winternl.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/common/capture_reports.h"
#include "platform/process_services.h"
#include "platform/windows/captured_command_lines.h"

namespace {

HANDLE Job = nullptr;
HANDLE Port = nullptr;
DWORD RootPid = 0;

std::mutex countsLock;  // guards joined and the counts
// Processes a scan opened and watches, by PID and creation time: their
// reports would only repeat what the scan's waiter records.
std::set<std::pair<DWORD, ULONGLONG>> joined;
DWORD unopened = 0;
DWORD newProcessMessages = 0;

// A process is reported at its creation, before it has fully started: its
// creation time and name can be read only a little later. It is described
// once it has run this long, the main thread's tick, and asked again as
// often until it ends. Under Wine each question is a round trip to its
// server: asking every few milliseconds cost a millisecond of processor
// time per process. A process that ends first is reported by its end
// alone, which holds everything.
constexpr DWORD NameRetry = 250;

struct Tracked {
  HANDLE process;
  DWORD openedAt;  // GetTickCount
  bool described;  // creation time and parent read
  bool started;    // its start report went out
  bool ended;      // the port reported its end
  int lineTries;   // at its command line, once it had started
  bool lineDone;   // and tried for the last time, at its start report
  CAPTURED_PROCESS report;
};

// The capture thread's own.
std::map<DWORD, Tracked> tracked;

ULONGLONG Value(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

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

bool Joined(DWORD pid, const FILETIME& creation) {
  std::lock_guard<std::mutex> hold(countsLock);
  return joined.count({pid, Value(creation)}) != 0;
}

// The image path; works at the end too, and under Wine.
void ReadImage(Tracked& item) {
  if (item.report.ExeName[0] != 0) return;
  DWORD size = MAX_PATH;
  if (QueryFullProcessImageNameW(item.process, 0, item.report.FilePathName, &size))
    CopyText(item.report.ExeName, BaseName(item.report.FilePathName));
  else
    item.report.FilePathName[0] = 0;
}

// The parent and the name as a snapshot lists them: for a process whose
// handle tells neither, at its end only, so the capture never walks the
// process list while processes are coming.
void ReadListedEntry(DWORD pid, CAPTURED_PROCESS* report) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID != pid) continue;
    if (report->ParentID == 0) report->ParentID = entry.th32ParentProcessID;
    if (report->ExeName[0] == 0) CopyText(report->ExeName, entry.szExeFile);
    break;
  }
  CloseHandle(snapshot);
}

// The parent, and the exit code where the process has ended, in one
// question.
bool ReadBasics(Tracked& item, DWORD* exitCode) {
  PROCESS_BASIC_INFORMATION basic;
  ULONG length = 0;
  if (NtQueryInformationProcess(item.process, ProcessBasicInformation, &basic, sizeof basic,
                                &length) != 0)
    return false;
  item.report.ParentID = static_cast<DWORD>(basic.InheritedFromUniqueProcessId);
  *exitCode = static_cast<DWORD>(basic.ExitStatus);
  return true;
}

// False until the process's creation time can be read: Wine answers for a
// process it has not finished starting with a time from far in the future.
bool Describe(DWORD pid, Tracked& item) {
  FILETIME creation, exit, kernel, user, now;
  GetSystemTimeAsFileTime(&now);
  if (!GetProcessTimes(item.process, &creation, &exit, &kernel, &user) || Value(creation) == 0 ||
      Value(creation) > Value(now))
    return false;
  item.report.CreationTime = creation;
  DWORD running;
  ReadBasics(item, &running);
  item.report.ProcessID = pid;
  item.described = true;
  return true;
}

void Opened(DWORD pid) {
  {
    std::lock_guard<std::mutex> hold(countsLock);
    ++newProcessMessages;
  }
  // The root is not part of its own tree; and a PID is not reused while a
  // handle holds it, so a PID tracked already is the same process, told of
  // twice.
  if (pid == RootPid || tracked.count(pid) != 0) return;
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (process == nullptr) {
    std::lock_guard<std::mutex> hold(countsLock);
    ++unopened;
    return;
  }
  Tracked item{};
  item.process = process;
  item.openedAt = GetTickCount();
  tracked[pid] = item;
}

// Its command line is read as soon as the process has started: on
// Windows at once; under Wine its memory cannot be read until it has, and
// its creation time tells when, so that is asked this often (a batch
// file's step may end a few milliseconds after it started). A few tries
// then, for a process whose memory is not quite ready, and one more when
// its start is reported: a line that cannot be read (another width,
// another account) is not asked for again and again.
constexpr DWORD LineRetry = 2;
constexpr int LineTries = 3;

void ReadCommandLine(Tracked& item) {
  static std::vector<WCHAR> words(COMMAND_LINE_UNITS);
  DWORD used = 0;
  BOOL cut = FALSE;
  if (GetProcessCommandLine(item.process, words.data(), static_cast<DWORD>(words.size()), &used,
                            &cut))
    item.report.CommandLineKey = KeepCapturedCommandLine(words.data(), used, cut);
}

// True while some process's line is still to be tried for.
bool ReadNewCommandLines(void) {
  bool waiting = false;
  const DWORD now = GetTickCount();
  for (auto& [pid, entry] : tracked) {
    if (entry.report.CommandLineKey != 0 || entry.lineTries >= LineTries || entry.ended ||
        now - entry.openedAt >= NameRetry)
      continue;
    if (entry.described || Describe(pid, entry)) {
      ++entry.lineTries;
      ReadCommandLine(entry);
    }
    waiting = waiting || (entry.report.CommandLineKey == 0 && entry.lineTries < LineTries);
  }
  return waiting;
}

// Reads the end through the capture's handle, reports it and lets the
// handle go: the only release of it. A process that ended before it was
// described is described now, in as few questions as there are fields.
void ReportEnd(DWORD pid, Tracked& item) {
  CAPTURED_PROCESS& report = item.report;
  report.ProcessID = pid;
  DWORD code = 0;
  report.ExitCode = ReadBasics(item, &code) ? code : 0xFFFFu;
  ReadImage(item);
  if (report.ExeName[0] == 0 || report.ParentID == 0) ReadListedEntry(pid, &report);
  if (report.ExeName[0] == 0) CopyText(report.ExeName, L"?");
  report.Report = CAPTURE_ENDED;
  report.Process = item.process;
  GetProcessTimes(item.process, &report.CreationTime, &report.ExitTime, &report.KernelTime,
                  &report.UserTime);
  CloseHandle(item.process);
  if (!Joined(pid, report.CreationTime)) QueueCaptureReport(report);
}

// Reports the ends that came, and the starts of the processes that have
// run a while (NameRetry) and can be described by now. True while some
// live process waits for that.
bool Settle(void) {
  bool waiting = false;
  const DWORD now = GetTickCount();
  for (auto item = tracked.begin(); item != tracked.end();) {
    Tracked& entry = item->second;
    if (entry.ended) {
      ReportEnd(item->first, entry);
      item = tracked.erase(item);
      continue;
    }
    if (!entry.started) {
      if (now - entry.openedAt >= NameRetry && (entry.described || Describe(item->first, entry))) {
        ReadImage(entry);
        if (entry.report.CommandLineKey == 0 && !entry.lineDone) ReadCommandLine(entry);
        entry.lineDone = true;
      }
      if (entry.described && entry.report.ExeName[0] != 0) {
        entry.started = true;
        CAPTURED_PROCESS report = entry.report;
        report.Report = CAPTURE_STARTED;
        report.Process = entry.process;
        if (!Joined(item->first, report.CreationTime)) QueueCaptureReport(report);
      } else {
        waiting = true;
      }
    }
    ++item;
  }
  return waiting;
}

void Take(DWORD message, DWORD pid) {
  if (message == JOB_OBJECT_MSG_NEW_PROCESS) {
    Opened(pid);
  } else if (message == JOB_OBJECT_MSG_EXIT_PROCESS ||
             message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) {
    auto item = tracked.find(pid);
    if (item != tracked.end()) item->second.ended = true;
  }
}

// The port's delivery of a message "is not guaranteed": while processes
// are followed, their handles are asked this often whether they have ended,
// so that a lost end message leaves no record open and no handle held.
constexpr DWORD EndCheck = 5000;

void CheckForLostEnds(void) {
  for (auto& [pid, entry] : tracked)
    if (!entry.ended && WaitForSingleObject(entry.process, 0) == WAIT_OBJECT_0) entry.ended = true;
}

DWORD WINAPI CaptureProcesses(LPVOID) {
  bool waiting = false;
  bool lineWaiting = false;
  DWORD lastEndCheck = GetTickCount();
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    DWORD wait = lineWaiting       ? LineRetry
                 : waiting         ? NameRetry
                 : tracked.empty() ? INFINITE
                                   : EndCheck;
    // After a new process, whatever else waits on the port first: each
    // new process is opened before any is described. Under Wine every
    // look at the port is a round trip to its server, so after an end the
    // next look is the one that waits.
    while (GetQueuedCompletionStatus(Port, &message, &key, &detail, wait)) {
      Take(message, static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail)));
      if (message != JOB_OBJECT_MSG_NEW_PROCESS) break;
      wait = 0;
    }
    lineWaiting = ReadNewCommandLines();
    if (GetTickCount() - lastEndCheck >= EndCheck) {
      CheckForLostEnds();
      lastEndCheck = GetTickCount();
    }
    waiting = Settle();
  }
}

HANDLE OpenToAssign(DWORD pid) {
  return OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid);
}

bool Assign(HANDLE process) {
  BOOL inJob = FALSE;
  return (IsProcessInJob(process, Job, &inJob) && inJob) ||
         AssignProcessToJobObject(Job, process) != FALSE;
}

void GiveUp(void) {
  if (Port != nullptr) CloseHandle(Port);
  if (Job != nullptr) CloseHandle(Job);
  Port = nullptr;
  Job = nullptr;
}

}  // namespace

BOOL StartProcessCapture(DWORD rootPid, const WCHAR** reason) {
  // One capture per program: a second start for the same tree finds it
  // running.
  if (Job != nullptr && rootPid == RootPid) return TRUE;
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
  HANDLE root = OpenToAssign(rootPid);
  const bool assigned = root != nullptr && Assign(root);
  if (root != nullptr) CloseHandle(root);
  if (!assigned) {
    GiveUp();
    *reason = WSTR(
        "-ev: the watched processes cannot join a job (before Windows 8, not when they are "
        "in one already): only scans record processes.\n");
    return FALSE;
  }
  HANDLE thread = CreateThread(nullptr, 0, CaptureProcesses, nullptr, 0, nullptr);
  if (thread == nullptr) {
    // The root stays in the job, which is harmless; nothing is assigned to
    // it any more, and nobody would read its port.
    GiveUp();
    *reason = WSTR("-ev: the capture thread could not start: only scans record processes.\n");
    return FALSE;
  }
  CloseHandle(thread);
  return TRUE;
}

BOOL NextCapturedProcess(CAPTURED_PROCESS* entry) { return TakeCaptureReport(entry); }

void JoinProcessCapture(DWORD pid, const FILETIME& creation) {
  if (Job == nullptr) return;
  HANDLE process = OpenToAssign(pid);
  if (process == nullptr) return;
  // Only the process the scan listed: its PID may name another by now.
  FILETIME created, exit, kernel, user;
  const bool same =
      Value(creation) == 0 || (GetProcessTimes(process, &created, &exit, &kernel, &user) &&
                               Value(created) == Value(creation));
  if (same) {
    {
      std::lock_guard<std::mutex> hold(countsLock);
      joined.insert({pid, Value(creation)});
    }
    Assign(process);
  }
  CloseHandle(process);
}

std::uint64_t CreationTimeStep(void) { return 1; }

void GetCaptureLosses(CAPTURE_LOSSES* losses) {
  std::lock_guard<std::mutex> hold(countsLock);
  losses->Unopened = unopened;
  losses->Dropped = DroppedCaptureReports();
  losses->EventsLost = 0;
  // The job counts every process that was ever in it: those the port never
  // told of were lost on the way.
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
  if (Job != nullptr && QueryInformationJobObject(Job, JobObjectBasicAccountingInformation,
                                                  &accounting, sizeof accounting, nullptr)) {
    const DWORD told = newProcessMessages;
    if (accounting.TotalProcesses > told) losses->EventsLost = accounting.TotalProcesses - told;
  }
}
