#include "tracking/event_capture.h"

#include <vector>

#include "common/wide_text.h"
#include "control/settings.h"
#include "platform/console_services.h"
#include "tracking/command_lines.h"
#include "tracking/exit_watch.h"
#include "tracking/process_table.h"

namespace {

const WCHAR* StartNote = nullptr;  // why the capture does not run, if it does not
bool Capturing = false;

bool SameKey(const ProcessData& record, const CAPTURED_PROCESS& captured) {
  return record.ParentID == captured.ParentID && record.ProcessID == captured.ProcessID &&
         WideEqualsIgnoringAsciiCase(record.ExeName, captured.ExeName);
}

// Whether the record is the reported process's own: the same creation time,
// or, where either has none, a record of the same key still open.
bool IsReportedProcess(const ProcessData& record, const CAPTURED_PROCESS& captured) {
  if (FileTimeValue(captured.CreationTime) != 0 && FileTimeValue(record.tStart) != 0)
    return SameCreation(captured.CreationTime, record.tStart);
  return !RecordEnded(record);
}

// The newest record of the reported process under its key, or NoFreeRecord.
// A process that repeats the parent, PID and name of an ended one is not
// that one: it gets a record of its own.
DWORD FindReportedRecord(const std::vector<DWORD>& ofPid, const CAPTURED_PROCESS& captured) {
  for (auto i = ofPid.rbegin(); i != ofPid.rend(); ++i) {
    const ProcessData record = ReadRecord(*i);
    if (SameKey(record, captured) && IsReportedProcess(record, captured)) return *i;
  }
  return NoFreeRecord;
}

// A record nobody watches yet: no handle of a scan's, no capture.
bool Unwatched(DWORD index) {
  const ProcessData& record = DataArray[index];
  return record.Handle == nullptr && EventWatched[index] == 0 && !RecordEnded(record);
}

DWORD NewRecord(const CAPTURED_PROCESS& captured) {
  const DWORD index = AddProcessRecord(captured.ProcessID);
  if (index == NoFreeRecord) return index;
  FillRecordKey(index, captured.ParentID, captured.ProcessID, captured.ExeName);
  return index;
}

// The record is the capture's from now on: what a scan's open and first
// read of the times would have given it.
void FollowFromEvents(DWORD index, const CAPTURED_PROCESS& captured) {
  ProcessData& record = DataArray[index];
  if (captured.FilePathName[0] != 0)
    WideCopy(record.FilePathName, MAX_PATH, captured.FilePathName);
  else if (record.FilePathName[0] == 0)
    WideCopy(record.FilePathName, MAX_PATH, captured.ExeName);
  EventWatched[index] = 1;
  TakeCapturedCommandLine(index, captured);
  std::lock_guard<std::mutex> guard(RecordLock[index]);
  record.Handle = captured.Process;
  record.HandleOpen = 1;
  if (FileTimeValue(captured.CreationTime) != 0) record.tStart = captured.CreationTime;
  record.KernelTime = captured.KernelTime;
  record.UserTime = captured.UserTime;
}

// What a waiter does at the end, from the end report: the code and the
// system's own times, whenever the report is taken.
void Complete(DWORD index, const CAPTURED_PROCESS& captured) {
  ProcessData& record = DataArray[index];
  if (captured.FilePathName[0] != 0 &&
      WideEqualsIgnoringAsciiCase(record.FilePathName, record.ExeName))
    WideCopy(record.FilePathName, MAX_PATH, captured.FilePathName);
  std::lock_guard<std::mutex> guard(RecordLock[index]);
  record.ExitCode = captured.ExitCode;
  EndSignal[index] = captured.EndSignal;
  if (FileTimeValue(captured.CreationTime) != 0) record.tStart = captured.CreationTime;
  record.tEnd = captured.ExitTime;
  if (FileTimeValue(captured.KernelTime) > FileTimeValue(record.KernelTime))
    record.KernelTime = captured.KernelTime;
  if (FileTimeValue(captured.UserTime) > FileTimeValue(record.UserTime))
    record.UserTime = captured.UserTime;
  record.HandleOpen = 0;
  record.HandleClosed = 1;
}

void RecordStart(const CAPTURED_PROCESS& captured) {
  DWORD index = FindReportedRecord(RecordsOfPid(captured.ProcessID), captured);
  if (index == NoFreeRecord) {
    index = NewRecord(captured);
  } else if (!Unwatched(index)) {
    // A scan's waiter has it already; the words the capture read at the
    // exec are the program's own, where a scan may have met it before.
    TakeCapturedCommandLine(index, captured);
    return;
  }
  if (index != NoFreeRecord) FollowFromEvents(index, captured);
}

void RecordEnd(const CAPTURED_PROCESS& captured) {
  const std::vector<DWORD> ofPid = RecordsOfPid(captured.ProcessID);
  // Every record the capture opened for this process, under each program
  // it ran.
  bool completed = false;
  for (const DWORD i : ofPid) {
    if (EventWatched[i] == 0) continue;
    const ProcessData record = ReadRecord(i);
    if (record.HandleClosed != 0 || !IsReportedProcess(record, captured)) continue;
    Complete(i, captured);
    completed = true;
  }
  // The capture follows one process per PID at a time: a record it opened
  // and has not ended is this process's, whatever start it was given.
  for (auto i = ofPid.rbegin(); !completed && i != ofPid.rend(); ++i) {
    if (EventWatched[*i] == 0 || ReadRecord(*i).HandleClosed != 0) continue;
    Complete(*i, captured);
    completed = true;
  }
  if (completed) return;
  DWORD index = FindReportedRecord(ofPid, captured);
  if (index == NoFreeRecord) {
    index = NewRecord(captured);
    if (index == NoFreeRecord) return;
  } else if (!Unwatched(index)) {
    return;  // a scan's waiter reports this end
  }
  FollowFromEvents(index, captured);
  Complete(index, captured);
}

}  // namespace

const WCHAR* StartEventCapture(DWORD rootPid) {
  StartNote = nullptr;
  Capturing = StartProcessCapture(rootPid, &StartNote) != FALSE;
  return Capturing ? nullptr : StartNote;
}

bool EventCaptureRunning(void) { return blEvents && Capturing; }

void ShowEventCaptureNote(const WCHAR* note) {
  ConsolePrintW(WSTR("%s"), note);
  if (blDebug) ConsolePrintW(WSTR("\nStartEventCapture(): %s"), note);
}

void TakeCapturedProcesses(void) {
  if (!Capturing) return;
  CAPTURED_PROCESS captured;
  // A table near its end takes no more: the loop stops the run with its
  // note. The reports not taken wait in the capture's bounded queue, which
  // counts what finds no room there.
  while (RecordCount <= TableNearlyFull() && NextCapturedProcess(&captured)) {
    if (captured.Report == CAPTURE_ENDED)
      RecordEnd(captured);
    else
      RecordStart(captured);
  }
}

bool EventCaptureSummary(WCHAR* text, DWORD size) {
  if (!blEvents) return false;
  if (!Capturing) {
    WideCopy(text, size, StartNote != nullptr ? StartNote : WSTR(""));
    return StartNote != nullptr;
  }
  CAPTURE_LOSSES losses{};
  GetCaptureLosses(&losses);
  if (losses.Unopened == 0 && losses.EventsLost == 0 && losses.Dropped == 0) return false;
  FormatTextW(text, size,
              WSTR("-ev: %u processes of the tree ended before they could be opened, %u events "
                   "were lost by the system, %u had no room: short processes may be missing.\n"),
              static_cast<unsigned>(losses.Unopened), static_cast<unsigned>(losses.EventsLost),
              static_cast<unsigned>(losses.Dropped));
  return true;
}
