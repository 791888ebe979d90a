// Event capture is not built for Windows yet: scans alone record processes.
#include "platform/process_services.h"

BOOL StartProcessCapture(DWORD, const WCHAR** reason) {
  *reason = WSTR("-ev: event capture is not available here: only scans record processes.\n");
  return FALSE;
}

BOOL NextCapturedProcess(CAPTURED_PROCESS*) { return FALSE; }

void JoinProcessCapture(DWORD) {}
