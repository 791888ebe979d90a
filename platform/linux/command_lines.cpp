// Command lines from /proc, and how a process ended. A process's folder is
// opened first and its stat read through it: the folder stays bound to the
// process it was opened for, so once its start time is the one expected,
// every file read through it is that process's, whoever holds the PID by
// then.
#include "platform/linux/command_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/utf8.h"
#include "platform/linux/handle_table.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/process_handles.h"
#include "platform/process_services.h"

namespace {

// Reads up to size bytes of the file name under folder; -1 when it cannot
// be opened or read.
long ReadFileAt(int folder, const char* name, char* buffer, std::size_t size) {
  const int file = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(file, buffer + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && got == 0) got = static_cast<std::size_t>(-1);
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  close(file);
  return got == static_cast<std::size_t>(-1) ? -1 : static_cast<long>(got);
}

bool IsProcessStarted(int folder, std::uint64_t startTicks, std::uint64_t tolerance) {
  char text[1024];
  const long length = ReadFileAt(folder, "stat", text, sizeof text);
  ProcStat stat;
  if (length <= 0 || !ParseProcStat(text, static_cast<std::size_t>(length), &stat)) return false;
  if (stat.state == 'Z' || stat.state == 'X') return false;
  if (startTicks == 0) return true;  // a start not known: the folder's process is taken
  const std::uint64_t apart =
      stat.startTicks > startTicks ? stat.startTicks - startTicks : startTicks - stat.startTicks;
  return apart <= tolerance;
}

}  // namespace

bool ReadCommandLineBytes(DWORD pid, std::uint64_t startTicks, std::uint64_t ticksTolerance,
                          std::string* bytes, bool* cut) {
  char name[32];
  std::snprintf(name, sizeof name, "/proc/%u", static_cast<unsigned>(pid));
  const int folder = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  bool read = false;
  if (IsProcessStarted(folder, startTicks, ticksTolerance)) {
    // One byte past the limit tells a line that is longer.
    bytes->resize(COMMAND_LINE_LIMIT + 1);
    const long length = ReadFileAt(folder, "cmdline", bytes->data(), bytes->size());
    if (length > 0) {
      *cut = static_cast<std::size_t>(length) > COMMAND_LINE_LIMIT;
      bytes->resize(*cut ? COMMAND_LINE_LIMIT : static_cast<std::size_t>(length));
      read = true;
    }
  }
  close(folder);
  if (!read) bytes->clear();
  return read;
}

DWORD CommandLineBytesToWords(const std::string& bytes, WCHAR* words, DWORD size) {
  std::size_t used = ByteTextToUtf16(bytes.data(), bytes.size(), words, size);
  if (used >= size) used = size - 1;  // cannot happen: a byte is at most one unit
  // A line cut short, or rewritten by its process without the final zero,
  // still ends its last word.
  if (used == 0 || words[used - 1] != 0) words[used++] = 0;
  return static_cast<DWORD>(used);
}

BOOL GetProcessCommandLine(HANDLE handle, WCHAR* words, DWORD size, DWORD* used, BOOL* cut) {
  HandleUse use;
  if (!BeginHandleUse(handle, HANDLE_KIND_PROCESS, &use)) return FALSE;
  ProcessObject* process = static_cast<ProcessObject*>(use.object);
  DWORD pid;
  std::uint64_t startTicks;
  bool started;
  {
    std::lock_guard<std::mutex> hold(process->lock);
    pid = process->pid;
    startTicks = process->startTicks;
    started = process->started;
  }
  EndHandleUse(&use);
  std::string bytes;
  bool wasCut = false;
  if (!started || !ReadCommandLineBytes(pid, startTicks, 0, &bytes, &wasCut)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  *used = CommandLineBytesToWords(bytes, words, size);
  *cut = wasCut ? TRUE : FALSE;
  return TRUE;
}

DWORD GetProcessEndSignal(HANDLE handle) {
  HandleUse use;
  if (!BeginHandleUse(handle, HANDLE_KIND_PROCESS, &use)) return 0;
  ProcessObject* process = static_cast<ProcessObject*>(use.object);
  DWORD signal = 0;
  {
    std::lock_guard<std::mutex> hold(process->lock);
    if (process->ended && process->exitState == EXIT_CODE_KNOWN) signal = process->endSignal;
  }
  EndHandleUse(&use);
  return signal;
}
