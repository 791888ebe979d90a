#include "tracking/event_capture.h"

#include "control/settings.h"
#include "platform/console_services.h"
#include "platform/wide_text.h"
#include "tracking/exit_watch.h"
#include "tracking/process_table.h"

namespace {

// Fills the record a scan meeting this process would fill, and watches it
// with the handle taken at its start unless the record has one already.
void RecordCaptured(CAPTURED_PROCESS& captured) {
  const DWORD index = GetProcessIndex(captured.ExeName, captured.ParentID, captured.ProcessID);
  if (index != NoFreeRecord) {
    FillRecordKey(index, captured.ParentID, captured.ProcessID, captured.ExeName);
    ProcessData& record = DataArray[index];
    if (captured.FilePathName[0] != 0)
      WideCopy(record.FilePathName, MAX_PATH, captured.FilePathName);
    else if (record.FilePathName[0] == 0)
      WideCopy(record.FilePathName, MAX_PATH, captured.ExeName);
    if (record.Handle == nullptr && captured.Process != nullptr) {
      WatchWithHandle(index, captured.Process);
      captured.Process = nullptr;  // the record's now
    }
  }
  if (captured.Process != nullptr) CloseHandle(captured.Process);
}

}  // namespace

const WCHAR* StartEventCapture(DWORD rootPid) {
  const WCHAR* reason = nullptr;
  if (StartProcessCapture(rootPid, &reason)) return nullptr;
  return reason;
}

void ShowEventCaptureNote(const WCHAR* note) {
  ConsolePrintW(WSTR("%s"), note);
  if (blDebug) ConsolePrintW(WSTR("\nStartEventCapture(): %s"), note);
}

void TakeCapturedProcesses(void) {
  CAPTURED_PROCESS captured;
  while (NextCapturedProcess(&captured)) RecordCaptured(captured);
}
