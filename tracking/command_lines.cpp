#include "tracking/command_lines.h"

#include <new>
#include <vector>

#include "tracking/process_table.h"

namespace {

std::vector<RecordCommandLine> Lines;  // by record index; shorter where none was read
const RecordCommandLine NoCommandLine{false, 0, false, {}};

// A line that fails this often is taken for one the system withholds.
constexpr int MostAttempts = 3;

// Room for one read; the main thread's alone.
WCHAR ReadWords[COMMAND_LINE_UNITS];

// The record's entry, made on first use. A line that finds no memory is
// left out, as one that could not be read: the record itself is what
// matters.
RecordCommandLine& EntryOf(DWORD index) {
  if (Lines.size() <= index) Lines.resize(static_cast<std::size_t>(index) + 1);
  return Lines[index];
}

void Keep(DWORD index, DWORD used, BOOL cut) {
  try {
    EntryOf(index) = RecordCommandLine{true, 0, cut != FALSE, WordList(ReadWords, used)};
  } catch (const std::bad_alloc&) {
  }
}

bool Read(DWORD index, HANDLE process) {
  DWORD used = 0;
  BOOL cut = FALSE;
  if (!GetProcessCommandLine(process, ReadWords, COMMAND_LINE_UNITS, &used, &cut)) return false;
  Keep(index, used, cut);
  return true;
}

void CountFailure(DWORD index) {
  try {
    ++EntryOf(index).attempts;
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

void ReadRecordCommandLine(DWORD index, HANDLE process) {
  if (!Read(index, process)) CountFailure(index);
}

void RetryRecordCommandLine(DWORD index) {
  const RecordCommandLine& line = CommandLineOf(index);
  if (line.read || line.attempts == 0 || line.attempts >= MostAttempts) return;
  // The handle is the waiter's: used under the record's lock, while open.
  std::lock_guard<std::mutex> guard(RecordLock[index]);
  const ProcessData& record = DataArray[index];
  if (record.Handle == nullptr || record.HandleClosed != 0 || EventWatched[index] != 0) return;
  if (!Read(index, record.Handle)) CountFailure(index);
}

void TakeCapturedCommandLine(DWORD index, const CAPTURED_PROCESS& captured) {
  DWORD used = 0;
  BOOL cut = FALSE;
  // Read by the capture as the program started, as early as anyone could:
  // these words stand over any a scan read, which may have met the process
  // before its exec gave it the program the record names.
  if (GetCapturedCommandLine(&captured, ReadWords, COMMAND_LINE_UNITS, &used, &cut))
    Keep(index, used, cut);
}

const RecordCommandLine& CommandLineOf(DWORD index) {
  return index < Lines.size() ? Lines[index] : NoCommandLine;
}

void ResetCommandLines(void) {
  Lines.clear();
  Lines.shrink_to_fit();
}
