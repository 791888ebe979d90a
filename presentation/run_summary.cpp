#include "presentation/run_summary.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "common/display_filter.h"
#include "common/wide_text.h"
#include "control/settings.h"
#include "platform/console_services.h"
#include "presentation/log_file.h"
#include "tracking/process_table.h"

namespace {

// The waiter's code, or the lost-close poll's when the poll saw the end
// first.
DWORD EndCode(const ProcessData& record) {
  return record.HandleClosed == 1 ? record.ExitCode : record.EndExitCode;
}

bool Failed(const ProcessData& record) {
  return RecordEnded(record) && EndCode(record) != 0 && EndCode(record) != UnreadExitCode;
}

// The records as they are now, read once, so that the counts and the lists
// agree. A process that ran several programs has a record for each, all
// ending with its one code: it counts once, as its last record.
std::vector<ProcessData> Processes() {
  std::vector<ProcessData> records;
  for (DWORD i = 0; i < RecordCount; ++i) records.push_back(ReadRecord(i));
  std::set<std::pair<DWORD, std::uint64_t>> seen;
  std::vector<ProcessData> processes;
  for (auto record = records.rbegin(); record != records.rend(); ++record)
    if (seen.insert({record->ProcessID, FileTimeValue(record->tStart)}).second)
      processes.push_back(*record);
  return {processes.rbegin(), processes.rend()};
}

void ShowProcess(const WCHAR* label, const ProcessData& record) {
  WCHAR shown[MAX_PATH];
  CopyForDisplay(shown, MAX_PATH,
                 record.FilePathName[0] != 0 ? record.FilePathName : record.ExeName);
  ConsolePrintW(WSTR("\n  %s  %s"), label, shown);
}

}  // namespace

void ShowRunSummary(DWORD commandExitCode) {
  const std::vector<ProcessData> processes = Processes();
  int failed = 0, running = 0;
  for (const ProcessData& process : processes) {
    if (Failed(process)) ++failed;
    if (RecordRunning(process)) ++running;
  }
  WCHAR command[MAX_PATH];
  CopyForDisplay(command, MAX_PATH, CommandWords[0]);
  ConsolePrintW(
      WSTR("\n%s ended with code %d. Processes recorded: %d, failed: %d, still running: %d"),
      command, static_cast<int>(commandExitCode), static_cast<int>(processes.size()), failed,
      running);
  for (const ProcessData& process : processes) {
    if (!Failed(process)) continue;
    WCHAR label[32];
    FormatTextW(label, 32, WSTR("exit %d"), static_cast<int>(EndCode(process)));
    ShowProcess(label, process);
  }
  for (const ProcessData& process : processes)
    if (RecordRunning(process)) ShowProcess(WSTR("running"), process);
}

void ShowReportCommand(void) {
  if (!LogWasWritten()) return;
  WCHAR path[2 * MAX_PATH];
  ShownLogPath(path);
  ConsolePrintW(WSTR("\nReport: tolvane-report -o run.html \"%s\""), path);
}
