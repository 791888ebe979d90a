#include "control/monitor_loop.h"

#include <cstdint>

#include "common/wide_text.h"
#include "control/exit.h"
#include "control/save_schedule.h"
#include "control/settings.h"
#include "control/wrapped_command.h"
#include "platform/console_services.h"
#include "platform/process_services.h"
#include "presentation/console_view.h"
#include "presentation/log_file.h"
#include "presentation/run_summary.h"
#include "tracking/event_capture.h"
#include "tracking/process_table.h"
#include "tracking/tree_scan.h"

namespace {

// When the loop's work is next due, on the UTC clock.
struct Schedule {
  std::uint64_t nextCheck;
  std::uint64_t nextDump;
  std::uint64_t nextSave;
};

// The UTC clock as a 64-bit count of 100-ns units.
std::uint64_t CurrentTime() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME time;
  SystemTimeToFileTime(&now, &time);
  return FileTimeValue(time);
}

void StopForFullTable() {
  MessageBoxW(nullptr, WSTR("Data array is out of memory!!"), nullptr, MB_OK);
  WideCopy(szErrMsg, MAX_PATH, WSTR("Data array is out of memory!!\n"));
  blErrMsg = TRUE;
}

// The capture reports a process's end a little after the system saw it
// (on Linux it waits for the exit's taskstats): the command's own record is
// given a few seconds to be completed before the final save.
void AwaitCommandsEndReport() {
  const DWORD pid = WrappedCommandPid();
  for (int waited = 0; waited < 50; ++waited) {
    TakeCapturedProcesses();
    bool running = false;
    for (DWORD i = 0; i < RecordCount && !running; ++i) {
      const ProcessData record = ReadRecord(i);
      running = record.ProcessID == pid && RecordRunning(record);
    }
    if (!running) return;
    Sleep(100);
  }
}

}  // namespace

void RunMonitor(void) {
  // A run that wraps a command watches the tree below itself: the command
  // and its descendants. Taking the log's name moves the program into its
  // own folder, so the command, which starts where the user started the
  // program, goes first.
  const bool wrapping = CommandWordCount > 0;
  if (!wrapping) GetLogFileName();
  if (blDebug) ReportPlatformDiagnostics();
  const DWORD root = wrapping ? GetCurrentProcessId() : GetParentProcessID(GetCurrentProcessId());
  GetSystemTime(&tProgramStart);

  const std::uint64_t checkPeriod = static_cast<std::uint64_t>(CheckTimer) * UnitsPerSecond;
  const std::uint64_t dumpPeriod = static_cast<std::uint64_t>(DumpTimer) * UnitsPerSecond;
  const std::uint64_t start = CurrentTime();
  Schedule due{start + checkPeriod, start + dumpPeriod, start + SavePeriod};

  // Capture starts before the first scan, and before the command, so that
  // no process of the tree falls between the two.
  const WCHAR* captureNote = blEvents ? StartEventCapture(root) : nullptr;
  if (wrapping) {
    StartWrappedCommand();
    GetLogFileName();
  }
  GetProcessList(root);
  // The terminal is the command's while it runs: no table, no keys.
  if (!wrapping) DumpProcessList();
  if (captureNote != nullptr) ShowEventCaptureNote(captureNote);

  int resultCode = 0;
  for (;;) {
    Sleep(250);
    // A stop signal is the stop key, taken at once rather than at the next
    // scan so that a long check period cannot hold it back.
    if (StopRequested()) break;
    if (blEvents) {
      TakeCapturedProcesses();
      // Captured processes fill the table between scans too.
      if (RecordCount > TableNearlyFull()) {
        StopForFullTable();
        resultCode = 255;
        break;
      }
    }
    if (wrapping && WrappedCommandEnded()) break;
    const std::uint64_t now = CurrentTime();
    if (now >= due.nextCheck) {
      GetProcessList(root);
      std::uint64_t latest = CurrentTime();
      due.nextCheck = latest + checkPeriod;
      if (!wrapping && due.nextDump < now) {
        DumpProcessList();
        latest = CurrentTime();
        due.nextDump = latest + dumpPeriod;
      }
      bool stopped = false;
      if (due.nextSave < now) {
        stopped = !SaveOnTick();
        due.nextSave = latest + SavePeriod;
      }
      // A stop that ended a failing save's retries still leaves the full
      // table's note and result to this tick.
      if (RecordCount > TableNearlyFull()) {
        StopForFullTable();
        resultCode = 255;
        break;
      }
      if (stopped) break;
    }
    // Keys on every tick, so that Esc stops within a tick whatever the
    // check period.
    if (!wrapping && !CheckKeyboard()) break;
  }
  if (wrapping && resultCode == 0) {
    // The command's last descendants, met before the final save.
    GetProcessList(root);
    if (blEvents) AwaitCommandsEndReport();
  }
  int finalCode = FinalSave(resultCode);
  // Said after the last page, where the user still finds it.
  WCHAR captureSummary[MAX_PATH];
  if (EventCaptureSummary(captureSummary, MAX_PATH)) ConsolePrintW(WSTR("\n%s"), captureSummary);
  if (wrapping && finalCode == 0) {
    finalCode = static_cast<int>(WrappedCommandExitCode());
    if (WrappedCommandEnded()) ShowRunSummary(static_cast<DWORD>(finalCode));
  }
  ShowLogPath();
  if (wrapping) ShowReportCommand();
  ExitWithCode(finalCode);
}
