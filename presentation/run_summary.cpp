#include "presentation/run_summary.h"

#include "common/display_filter.h"
#include "common/wide_text.h"
#include "control/settings.h"
#include "platform/console_services.h"
#include "presentation/log_file.h"
#include "tracking/process_table.h"

namespace {

bool Ended(const ProcessData& record) { return record.HandleClosed == 1 || record.LostClose == 1; }

// The waiter's code, or the lost-close poll's when the poll saw the end
// first.
DWORD EndCode(const ProcessData& record) {
  return record.HandleClosed == 1 ? record.ExitCode : record.EndExitCode;
}

bool Failed(const ProcessData& record) { return Ended(record) && EndCode(record) != 0; }

void ShowRecordName(const WCHAR* label, DWORD index) {
  const ProcessData record = ReadRecord(index);
  WCHAR shown[MAX_PATH];
  CopyForDisplay(shown, MAX_PATH,
                 record.FilePathName[0] != 0 ? record.FilePathName : record.ExeName);
  ConsolePrintW(WSTR("\n  %s  %s"), label, shown);
}

}  // namespace

void ShowRunSummary(DWORD commandExitCode) {
  int failed = 0, running = 0;
  for (DWORD i = 0; i < RecordCount; ++i) {
    const ProcessData record = ReadRecord(i);
    if (Failed(record)) ++failed;
    if (!Ended(record) && record.HandleOpen == 1) ++running;
  }
  WCHAR command[MAX_PATH];
  CopyForDisplay(command, MAX_PATH, CommandWords[0]);
  ConsolePrintW(
      WSTR("\n%s ended with code %d. Processes recorded: %d, failed: %d, still running: %d"),
      command, static_cast<int>(commandExitCode), static_cast<int>(RecordCount), failed, running);
  for (DWORD i = 0; i < RecordCount; ++i) {
    const ProcessData record = ReadRecord(i);
    if (!Failed(record)) continue;
    WCHAR label[32];
    FormatTextW(label, 32, WSTR("exit %d"), static_cast<int>(EndCode(record)));
    ShowRecordName(label, i);
  }
  for (DWORD i = 0; i < RecordCount; ++i) {
    const ProcessData record = ReadRecord(i);
    if (!Ended(record) && record.HandleOpen == 1) ShowRecordName(WSTR("running"), i);
  }
}

void ShowReportCommand(void) {
  WCHAR path[2 * MAX_PATH];
  ShownLogPath(path);
  ConsolePrintW(WSTR("\nReport: tolvane-report -o run.html \"%s\""), path);
}
