// Event capture (-ev): the processes the platform reports as they start,
// made into the same records a scan would make.
#pragma once

#include "platform/process_services.h"

// Starts the capture below rootPid; null when it runs, else the line that
// says why it cannot (the scans go on alone).
const WCHAR* StartEventCapture(DWORD rootPid);

// Whether the capture runs.
bool EventCaptureRunning(void);

// Prints, once, why the capture does not run.
void ShowEventCaptureNote(const WCHAR* note);

// Records the processes captured since the last call, as long as the table
// is not nearly full; main thread.
void TakeCapturedProcesses(void);

// With -ev, what the user must know after the run about the capture: why it
// did not run, or what it could not follow. False when there is nothing to
// say (or no -ev).
bool EventCaptureSummary(WCHAR* text, DWORD size);
