// Command lines of other processes, and how a process ended.
#include "platform/process_services.h"

BOOL GetProcessCommandLine(HANDLE, WCHAR*, DWORD, DWORD*, BOOL*) { return FALSE; }

BOOL GetCapturedCommandLine(const CAPTURED_PROCESS*, WCHAR*, DWORD, DWORD*, BOOL*) {
  return FALSE;
}

DWORD GetProcessEndSignal(HANDLE) { return 0; }
