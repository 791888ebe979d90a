/*
 * Maps the program's records and SYSTEMTIME values onto the plain values that
 * common/log_format.h's writers take, leaving all layout to WriteLogHeader and WriteLogLine.
 */
#include "presentation/log_lines.h"

#include <cstdint>

#include "common/display_filter.h"
#include "common/log_format.h"

namespace {

// The build fails unless a line's fixed pieces plus a path of MAX_PATH units at 4 bytes each fit
// in LogLineSize.
static_assert(LogLineFixedSize + 4 * MAX_PATH <= LogLineSize);

UtcTime UtcTimeOfSystemTime(const SYSTEMTIME& time) {
  // Milliseconds are dropped.
  return UtcTime{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

LogHandleState HandleState(const ProcessData& record) {
  if (record.HandleOpen == 1)
    return record.HandleClosed == 1 ? LogHandleState::OpenAndClosed : LogHandleState::Open;
  return record.HandleClosed == 1 ? LogHandleState::Closed : LogHandleState::NotOpened;
}

}  // namespace

std::size_t ToAnsi(const WCHAR* text, char* out, std::size_t size) {
  int written =
      WideCharToMultiByte(CP_ACP, 0, text, -1, out, static_cast<int>(size), nullptr, nullptr);
  if (written <= 0) {
    out[0] = 0;
    return 0;
  }
  // The terminator counted by WideCharToMultiByte is not part of the returned length; a failed
  // conversion leaves out empty.
  return static_cast<std::size_t>(written - 1);
}

std::size_t FormatLogHeader(const SYSTEMTIME& start, const SYSTEMTIME& now, char* out,
                            std::size_t size) {
  return WriteLogHeader(UtcTimeOfSystemTime(start), UtcTimeOfSystemTime(now), out, size);
}

std::size_t FormatLogLine(const ProcessData& record, DWORD index, char* out, std::size_t size) {
  // The name came from another process: it must not start a line of its own.
  WCHAR shown[MAX_PATH];
  CopyForDisplay(shown, MAX_PATH, record.FilePathName);
  char path[4 * MAX_PATH];
  ToAnsi(shown, path, sizeof(path));
  // Records are numbered from 1, the handle keeps its low 32 bits, and the LostClose flag is
  // passed a second time, beside EndExitCode.
  const LogLineValues values{
      index + 1,
      record.Valid != 0,
      record.LostClose != 0,
      HandleState(record),
      record.ParentID,
      record.ProcessID,
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record.Handle)),
      record.SubProcessNo,
      record.ExitCode,
      record.LostClose != 0,
      record.EndExitCode,
      FileTimeValue(record.tStart),
      FileTimeValue(record.tEnd),
      path};
  return WriteLogLine(values, out, size);
}
