// Process services: snapshots of the process and module lists, process
// handles, waits, exit codes, process times and threads, under their Win32
// names. On Windows this is the Win32 API itself; every other backend
// (Linux, the simulated platform of the tests) supplies the same functions.
//
// Each group below names its concern and the file that implements it in
// each backend: platform/windows/ (where Win32 lacks it), platform/linux/
// and platform/sim/ (the tests' simulated platform).
#pragma once

#include <cstdint>

#include "platform/base_types.h"

#ifdef _WIN32

#include <tlhelp32.h>

#else

#define SYNCHRONIZE 0x00100000u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u

#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

// Process list: Toolhelp snapshots of every process and of a process's
// executable module. Windows: Win32; platform/linux/process_list.cpp (the
// /proc read in process_pass.cpp); platform/sim/process_list.cpp.

#define TH32CS_SNAPPROCESS 0x00000002u
#define TH32CS_SNAPMODULE 0x00000008u

typedef struct tagPROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
} PROCESSENTRY32W;

#define MAX_MODULE_NAME32 255

typedef struct tagMODULEENTRY32W {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  WCHAR szModule[MAX_MODULE_NAME32 + 1];
  WCHAR szExePath[MAX_PATH];
} MODULEENTRY32W;

// Snapshots: INVALID_HANDLE_VALUE on failure (last error set).
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD pid);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Module32FirstW(HANDLE snapshot, MODULEENTRY32W* entry);

// Handles: the release of any handle, snapshot, process, thread or file.
// Windows: Win32; platform/linux/handle_table.cpp;
// platform/sim/handle_table.cpp.
BOOL CloseHandle(HANDLE handle);

// Process handles: a process opened by its PID, its exit code and times.
// Windows: Win32; platform/linux/process_handles.cpp (exit codes from
// exit_status.cpp); platform/sim/process_handles.cpp.
DWORD GetCurrentProcessId(void);
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user);

// Waits: on a process or a thread handle. Windows: Win32;
// platform/linux/threads.cpp; platform/sim/threads.cpp.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Threads. Windows: Win32; platform/linux/threads.cpp;
// platform/sim/threads.cpp.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);

HANDLE CreateThread(void* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID argument,
                    DWORD flags, DWORD* threadId);
void ExitThread(DWORD code);

#endif

// Process list, beyond Win32: the tree's snapshot and the scan's list.
// platform/windows/process_list.cpp; platform/linux/process_list.cpp;
// platform/sim/process_list.cpp.

// A process snapshot for a walk of the tree below rootPid, read with
// Process32FirstW and Process32NextW and released with CloseHandle: it
// lists at least rootPid and all its descendants (every process when
// rootPid is 0), in the order of a full snapshot, with the same fields.
// It may list more: on Windows it is the full snapshot, while Linux reads
// only the tree where it can. INVALID_HANDLE_VALUE on failure.
HANDLE CreateProcessTreeSnapshot(DWORD rootPid);

// One process of a tree listing. The times are the system's for a live
// process, all zero where the backend's listing does not carry them. The
// creation time is what tells the listed process from a later holder of
// its PID: a handle opened on the PID gives the same time, to the unit,
// only for the listed process.
typedef struct tagLISTED_PROCESS {
  DWORD ProcessID;
  DWORD ParentID;
  FILETIME CreationTime;
  FILETIME KernelTime;
  FILETIME UserTime;
  const WCHAR* ExeName;  // terminated, shorter than MAX_PATH; valid during the call
} LISTED_PROCESS;

typedef void (*LISTED_PROCESS_SINK)(const LISTED_PROCESS* process, void* context);

#define LIST_OK 0u
#define LIST_SNAPSHOT_FAILED 1u  // no list could be taken
#define LIST_FIRST_FAILED 2u     // a list was taken but its first entry not read

// Hands sink, in turn, the processes of one consistent list of the tree
// below rootPid, with what CreateProcessTreeSnapshot would list, in its
// order. A scan's one read of the process list: on Windows a single system
// query with the processes' times, where a Toolhelp walk costs a request
// per entry; on Linux the tree snapshot's pass with the times its stat
// lines hold.
DWORD ListProcessTree(DWORD rootPid, LISTED_PROCESS_SINK sink, void* context);

// Threads: the stack reserved for each waiter thread: it only waits and
// copies a few fields, and there may be one per record. On Linux a waiter
// reaches at most about 9 KiB below its stack's top, thread descriptor and
// TLS included, through to its end; Windows reserves whole 64 KiB units.
#define WAITER_STACK_SIZE (16u * 1024u)

// Process capture (-ev): every process of the watched tree reported as it
// starts and as it ends, however short its life. Not part of the Win32 API:
// each backend supplies these from its own means (a job object on Windows,
// the process connector and taskstats on Linux). The capture keeps its own
// hold on a process (a handle on Windows) from the process's start to its
// end report and releases it itself: nothing handed to the main thread is
// to be closed there. platform/windows/process_capture.cpp;
// platform/linux/process_capture.cpp (with exit_connector.cpp and
// taskstats.cpp); platform/sim/process_capture.cpp. The reports reach the
// main thread through platform/common/capture_reports.cpp on Windows and
// Linux.
#define CAPTURE_STARTED 1u  // a process of the tree runs under this program
#define CAPTURE_ENDED 2u    // it has ended: the code and all four times hold

typedef struct tagCAPTURED_PROCESS {
  DWORD Report;  // CAPTURE_STARTED or CAPTURE_ENDED
  DWORD ProcessID;
  DWORD ParentID;
  // The capture's own handle, for display only: valid until the process's
  // end report, closed by the capture. Null where the backend keeps none.
  HANDLE Process;
  // With the PID, what tells this process from a later holder of its PID;
  // zero when it could not be read.
  FILETIME CreationTime;
  FILETIME ExitTime;  // the system's time of the end; an end report's only
  FILETIME KernelTime;
  FILETIME UserTime;
  DWORD ExitCode;   // an end report's only
  DWORD EndSignal;  // an end report's only: see GetProcessEndSignal
  // The capture's own key to a command line it read for this process (see
  // GetCapturedCommandLine); 0 where it read none or keeps none.
  DWORD CommandLineKey;
  WCHAR ExeName[MAX_PATH];       // never empty
  WCHAR FilePathName[MAX_PATH];  // empty when it could not be read
} CAPTURED_PROCESS;

// The step a listed or queried creation time is counted in, in 100-ns
// units: one clock tick where /proc counts start times in ticks, 1 where
// the time is exact. A capture's time of the same process may be finer: it
// lies within one step at or after the listed one.
std::uint64_t CreationTimeStep(void);

// What the capture could not follow, for the run's closing note.
typedef struct tagCAPTURE_LOSSES {
  DWORD Unopened;    // processes of the tree that ended before they could be opened
  DWORD EventsLost;  // reports the system dropped (a full socket buffer)
  DWORD Dropped;     // reports the capture's own bounded queue had no room for
} CAPTURE_LOSSES;

// Starts capturing the processes created below rootPid, on a thread of its
// own. FALSE, with *reason set to a line for the console, when this system
// or this account cannot; nothing of the capture is left running then.
BOOL StartProcessCapture(DWORD rootPid, const WCHAR** reason);

// The next report, for the main thread, in the order the capture made them
// (a process's start report, if it has one, before its end report); FALSE
// when none waits. A process may have an end report alone.
BOOL NextCapturedProcess(CAPTURED_PROCESS* captured);

// A process of the tree that a scan met and opened, created at the given
// time: captured from now on if it was not. Ignored when the PID has since
// gone to another process (another creation time) or its end was already
// reported.
void JoinProcessCapture(DWORD pid, const FILETIME& creation);

void GetCaptureLosses(CAPTURE_LOSSES* losses);

// Command: the one command a run records (tolvane -- COMMAND), started as
// the program's own child with its standard input, output and error.
// platform/windows/command.cpp; platform/linux/command.cpp;
// platform/sim/command.cpp.

// Starts the words as a command: on Windows the way CreateProcessW runs a
// command line (a batch file through the command interpreter, as cmd runs
// it); elsewhere found on PATH the way a shell finds it. With suspended the
// command runs no instruction of its own until ResumeCommand, so that a
// capture can take it in first (elsewhere the capture, started before,
// sees its birth, and suspended changes nothing). Returns its process
// handle and PID, or null with the last error set.
HANDLE StartCommand(WCHAR* const* words, int count, BOOL suspended, DWORD* pid);
void ResumeCommand(void);

// Command lines: the words a process was started with, read once when its
// record is made, and how an ended process ended beyond its exit code.
// platform/windows/command_lines.cpp; platform/linux/command_lines.cpp;
// platform/sim/command_lines.cpp.

// The most of a command line that is read: its first 32 KiB in the
// system's own form (UTF-16 on Windows, bytes elsewhere).
#define COMMAND_LINE_LIMIT 32768u

// Room for the words of the longest command line read, terminators
// included.
#define COMMAND_LINE_UNITS (COMMAND_LINE_LIMIT + 2u)

// Reads the words the process of the handle was started with into words
// (size units, at least COMMAND_LINE_UNITS): each word terminated, one
// after another; *used is the units written, terminators included, and
// *cut TRUE when the line was longer than the limit and its end is left
// out. FALSE when it cannot be read: the process has ended, or the system
// keeps it from this account. Never another process's words: a PID reused
// since the handle was opened gives FALSE. Nothing of the text is lost:
// bytes outside well-formed UTF-8 become U+DC80 to U+DCFF, one unit each
// (see ByteTextToUtf16), and a Windows line is split into words as the C
// runtime splits it (see SplitCommandLine).
BOOL GetProcessCommandLine(HANDLE process, WCHAR* words, DWORD size, DWORD* used, BOOL* cut);

// The same for a process the capture reported, read as early as the
// capture could: from its handle on Windows, at its program's start on
// Linux. For the report that makes the process's record; FALSE when none
// was read.
BOOL GetCapturedCommandLine(const CAPTURED_PROCESS* captured, WCHAR* words, DWORD size, DWORD* used,
                            BOOL* cut);

// The signal that ended the process of the handle, once it has ended; 0
// when it ended of its own (always on Windows, which has no signals) or
// when that is not known.
DWORD GetProcessEndSignal(HANDLE process);
