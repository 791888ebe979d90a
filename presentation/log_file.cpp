#include "presentation/log_file.h"

#include <cstring>
#include <new>
#include <string>

#include "common/display_filter.h"
#include "common/wide_text.h"
#include "control/debug_line.h"
#include "control/settings.h"
#include "platform/process_services.h"
#include "presentation/key_wait.h"
#include "presentation/log_lines.h"
#include "presentation/record_json.h"
#include "tracking/event_capture.h"
#include "tracking/process_table.h"

WCHAR szLogFileName[MAX_PATH];
WCHAR szRecordFileName[MAX_PATH];
WCHAR szErrMsg[MAX_PATH];
BOOL blErrMsg = FALSE;

namespace {

// The save's text, grown as it is built so that any number of records and
// any path length fit. A failed allocation is remembered, not thrown.
struct LogText {
  char* bytes;
  std::size_t length;
  std::size_t capacity;
  bool outOfMemory;
};

bool Reserve(LogText& text, std::size_t needed) {
  if (text.outOfMemory) return false;
  if (needed <= text.capacity) return true;
  std::size_t capacity = text.capacity * 2 > needed ? text.capacity * 2 : needed;
  void* grown = text.bytes == nullptr ? HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, capacity)
                                      : HeapReAlloc(GetProcessHeap(), 0, text.bytes, capacity);
  if (grown == nullptr) {
    text.outOfMemory = true;
    return false;
  }
  text.bytes = static_cast<char*>(grown);
  text.capacity = capacity;
  return true;
}

void AppendBytes(LogText& text, const char* bytes, std::size_t count) {
  if (!Reserve(text, text.length + count + 1)) return;
  std::memcpy(text.bytes + text.length, bytes, count);
  text.length += count;
  text.bytes[text.length] = 0;
}

void Release(LogText& text) {
  if (text.bytes != nullptr) HeapFree(GetProcessHeap(), 0, text.bytes);
  text.bytes = nullptr;
}

// Why the latest save step failed: "<step> failed with error <code>
// (<text>)", as in the note, but kept apart from the note, which the
// table-full stop replaces.
WCHAR szSaveFailure[MAX_PATH];

// Whether the latest save wrote the log: only a written log is named at
// the end of the run.
bool logWritten = false;

// Builds the whole log text: header, one line per record, the note, and the
// terminating zero byte, which is counted in the length.
bool BuildText(LogText& text) {
  // A first guess that fits typical lines; the text grows past it if needed.
  if (!Reserve(text, 1024 + static_cast<std::size_t>(RecordCount) * 400)) return false;
  SYSTEMTIME now;
  GetSystemTime(&now);
  char line[LogLineSize];
  AppendBytes(text, line, FormatLogHeader(tProgramStart, now, line, sizeof(line)));
  for (DWORD i = 0; i < RecordCount; ++i) {
    const ProcessData record = ReadRecord(i);
    AppendBytes(text, line, FormatLogLine(record, i, line, sizeof(line)));
  }
  if (blErrMsg) {
    DebugLine(WSTR("blFileSave(): szErrMsg=&s\n"));
    char note[4 * MAX_PATH];
    AppendBytes(text, note, ToAnsi(szErrMsg, note, sizeof(note)));
  }
  // What the capture could not see belongs with the records it left out.
  WCHAR capture[MAX_PATH];
  if (EventCaptureSummary(capture, MAX_PATH)) {
    WCHAR warning[MAX_PATH + 16];
    FormatTextW(warning, MAX_PATH + 16, WSTR("\n  WARNING: %s"), capture);
    char note[4 * (MAX_PATH + 16)];
    AppendBytes(text, note, ToAnsi(warning, note, sizeof(note)));
  }
  AppendBytes(text, "", 1);
  return !text.outOfMemory;
}

// Writes the text to a fresh temporary file beside the log, flushes it to
// disk and then puts it in the log's place in one step, so that the
// previous log stays whole until the new one is complete. The temporary's
// name carries the process ID: another run's save in progress is never
// touched, even one that writes a log of the same name.
int WriteReplacing(const char* bytes, std::size_t length, const WCHAR* target) {
  WCHAR temporary[MAX_PATH + 16];
  FormatTextW(temporary, sizeof(temporary) / sizeof(temporary[0]), WSTR("%s.%u.tmp"), target,
              static_cast<unsigned>(GetCurrentProcessId()));
  DeleteFileW(temporary);  // left by an earlier save whose removal failed

  HANDLE file =
      CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    printError(WSTR("blFileSave(): Create file"));
    DebugLine(WSTR("blFileSave(): Create file fail!!\n"));
    return SaveRetry;
  }
  DWORD written = 0;
  if (!WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr)) {
    printError(WSTR("blFileSave(): Write file"));
    CloseHandle(file);
    DeleteFileW(temporary);
    DebugLine(WSTR("blFileSave(): Write file fail!\n"));
    return SaveRetry;
  }
  if (written != length) {
    // A write that stops short without an error is a full disk.
    SetLastError(ERROR_DISK_FULL);
    printError(WSTR("blFileSave(): Write file"));
    CloseHandle(file);
    DeleteFileW(temporary);
    DebugLine(WSTR("blFileSave(): Write file with wrong file size!!\n"));
    return SaveRetry;
  }
  if (!FlushFileBuffers(file)) {
    printError(WSTR("blFileSave(): Flush file"));
    CloseHandle(file);
    DeleteFileW(temporary);
    DebugLine(WSTR("blFileSave(): Flush file fail!\n"));
    return SaveRetry;
  }
  CloseHandle(file);
  if (!MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    printError(WSTR("blFileSave(): Replace file"));
    DeleteFileW(temporary);
    DebugLine(WSTR("blFileSave(): Replace file fail!\n"));
    return SaveRetry;
  }
  return SaveWritten;
}

// The program's directory with its final separator; false when the
// program's path cannot be had whole.
bool GetExeDirectory(WCHAR (&path)[MAX_PATH]) {
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  // Windows also accepts '/', and it is the only separator elsewhere.
  std::size_t cut = 0;
  for (std::size_t i = 0; i < length; ++i)
    if (path[i] == u'\\' || path[i] == u'/') cut = i + 1;
  if (cut == 0) return false;
  path[cut] = 0;
  return true;
}

bool CanOpen(const WCHAR* name) {
  HANDLE file =
      CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// The record in JSON Lines, written after the log by the same safe path. A
// failure leaves the previous one whole and its step in the note, and does
// not stop the run: the log is the run's record of account.
void SaveRecordJson(void) {
  std::string text;
  try {
    SYSTEMTIME now;
    GetSystemTime(&now);
    BuildRecordJson(text, tProgramStart, now);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    printError(WSTR("blFileSave(): Build record file"));
    return;
  }
  WriteReplacing(text.data(), text.size(), szRecordFileName);
}

}  // namespace

void SetExeDirectory(void) {
  WCHAR path[MAX_PATH];
  if (GetExeDirectory(path)) SetCurrentDirectoryW(path);
}

// The name is created at once: another run starting in this folder before
// the first save must find it taken. A name that appears between the test
// and the creation belongs to such a run and is passed over; a folder that
// refuses the creation keeps the name, and the saves say why.
void GetLogFileName(void) {
  SetExeDirectory();
  for (int i = 0;; ++i) {
    FormatTextW(szLogFileName, MAX_PATH, WSTR("Tolvane%d.log"), i);
    FormatTextW(szRecordFileName, MAX_PATH, WSTR("Tolvane%d.jsonl"), i);
    if (CanOpen(szLogFileName)) continue;
    HANDLE file = CreateFileW(szLogFileName, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      // The log's name holds the record file's too; a record file left
      // without its log gives the number up.
      if (!CanOpen(szRecordFileName)) return;
      DeleteFileW(szLogFileName);
      continue;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      // Said now rather than at the first save, which would only find the
      // same folder refusing it.
      WCHAR text[256];
      SystemErrorText(error, text);
      WCHAR shown[2 * MAX_PATH];
      ShownLogPath(shown);
      ConsolePrintW(WSTR("\nThe log %s cannot be written: error %d (%s)\n"), shown,
                    static_cast<int>(error), text);
      return;
    }
  }
}

int blFileSave(void) {
  SetExeDirectory();
  LogText text{nullptr, 0, 0, false};
  if (!BuildText(text)) {
    Release(text);
    MessageBoxW(nullptr, WSTR("FileSave(): Can't allocate memory to list process!"), nullptr,
                MB_OK);
    AwaitKeyPress();
    return SaveCannotGoOn;
  }
  const int result = WriteReplacing(text.bytes, text.length, szLogFileName);
  Release(text);
  logWritten = result == SaveWritten;
  if (logWritten) SaveRecordJson();
  return result;
}

void SystemErrorText(DWORD code, WCHAR (&text)[256]) {
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, 256, nullptr) == 0)
    text[0] = 0;  // no text known for the code: the note names the code alone
  text[255] = 0;
  std::size_t length = 0;
  while (text[length] != 0 && (text[length] >= 0x20 || text[length] == u'\t')) ++length;
  while (length > 0 && (text[length - 1] == u'.' || text[length - 1] <= 0x20)) --length;
  text[length] = 0;
}

void printError(const WCHAR* operation) {
  const DWORD code = GetLastError();
  WCHAR text[256];
  SystemErrorText(code, text);

  if (blDebug)
    ConsolePrintW(WSTR("\n printError() WARNING: %s failed with error %d (%s) \n"), operation,
                  static_cast<int>(code), text);
  FormatTextW(szSaveFailure, MAX_PATH, WSTR("%s failed with error %d (%s)"), operation,
              static_cast<int>(code), text);
  blErrMsg = TRUE;
  FormatTextW(szErrMsg, MAX_PATH, WSTR("\n  WARNING: %s"), szSaveFailure);
}

void ShownLogPath(WCHAR (&shown)[2 * MAX_PATH]) {
  WCHAR directory[MAX_PATH];
  if (!GetExeDirectory(directory)) directory[0] = 0;
  WCHAR path[2 * MAX_PATH];
  FormatTextW(path, sizeof(path) / sizeof(path[0]), WSTR("%s%s"), directory, szLogFileName);
  CopyForDisplay(shown, sizeof(shown) / sizeof(shown[0]), path);
}

void ReportUnwrittenLog(void) {
  WCHAR shown[2 * MAX_PATH];
  ShownLogPath(shown);
  ConsolePrintW(WSTR("\nThe log %s could not be written: %s"), shown, szSaveFailure);
}

bool LogWasWritten(void) { return logWritten; }

void ShowLogPath(void) {
  if (!logWritten) return;  // the failure said where it is
  WCHAR shown[2 * MAX_PATH];
  ShownLogPath(shown);
  ConsolePrintW(WSTR("\nLog file: %s"), shown);
}
