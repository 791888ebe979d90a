/*
 * A bounded FIFO of capture reports shared between the threads that queue them and the one that
 * takes them. Every function holds the single mutex for its whole body, so the contents and the
 * dropped count always change together.
 */
#include "platform/common/capture_reports.h"

#include <deque>
#include <mutex>

namespace {

constexpr std::size_t ReportCapacity = 16384;

std::mutex reportsLock;  // guards reports and dropped
std::deque<CAPTURED_PROCESS> reports;
// Only grows and is never reset, so it counts drops over the whole run.
DWORD dropped = 0;

}  // namespace

void QueueCaptureReport(const CAPTURED_PROCESS& report) {
  std::lock_guard<std::mutex> hold(reportsLock);
  // A full queue leaves its contents as they are: the newest report is lost, not the oldest.
  if (reports.size() >= ReportCapacity)
    ++dropped;
  else
    reports.push_back(report);
}

BOOL TakeCaptureReport(CAPTURED_PROCESS* report) {
  std::lock_guard<std::mutex> hold(reportsLock);
  if (reports.empty()) return FALSE;
  *report = reports.front();
  reports.pop_front();
  return TRUE;
}

bool CaptureReportsWaiting(void) {
  std::lock_guard<std::mutex> hold(reportsLock);
  return !reports.empty();
}

DWORD DroppedCaptureReports(void) {
  std::lock_guard<std::mutex> hold(reportsLock);
  return dropped;
}
