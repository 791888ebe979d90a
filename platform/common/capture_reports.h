// The event capture's reports on their way to the main thread, for the
// backends whose capture makes them: a queue with a lock of its own, taken
// innermost.
#pragma once

#include "platform/process_services.h"

// Adds a report; when the queue already holds its most, counts the report
// as dropped instead. The main thread takes them every 250 ms, and a table
// of records holds no more than 65,536: 16,384 is room enough.
void QueueCaptureReport(const CAPTURED_PROCESS& report);

// The oldest report; FALSE when none waits.
BOOL TakeCaptureReport(CAPTURED_PROCESS* report);

bool CaptureReportsWaiting(void);

// Reports that found the queue full, so far.
DWORD DroppedCaptureReports(void);
