// The command a run records (tolvane -- COMMAND), started the way
// CreateProcessW runs a command line: the first word is looked for beside
// the program, in the current folder, the system folders and PATH, with
// ".exe" added when it has no extension, and a batch file runs through the
// command interpreter. The command shares the program's console and gets
// its standard input, output and error.
#include <windows.h>

#include <string>
#include <vector>

#include "common/command_words.h"
#include "platform/process_services.h"

namespace {

// Held from a suspended start until ResumeCommand lets the command run.
HANDLE SuspendedThread = nullptr;

// An inheritable copy of one of the program's standard handles, so that the
// command gets it however the program was given it; null when there is
// none. One that cannot be copied is passed as it is: it still reaches the
// command when it is inheritable itself.
HANDLE InheritableStandardHandle(DWORD which, bool* copied) {
  *copied = false;
  HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return own;
  *copied = true;
  return copy;
}

}  // namespace

HANDLE StartCommand(WCHAR* const* words, int count, BOOL suspended, DWORD* pid) {
  if (words == nullptr || count < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Quoted so that the C runtime gives the words back as they were, and
  // so that cmd runs a batch file's words as words.
  const std::wstring line = JoinCommandLine(words, count);
  // CreateProcessW may write into the line it is given.
  std::vector<WCHAR> writable(line.begin(), line.end());
  writable.push_back(0);

  const DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  HANDLE handles[3];
  bool copied[3];
  for (int i = 0; i < 3; ++i) handles[i] = InheritableStandardHandle(standard[i], &copied[i]);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles[0];
  startup.hStdOutput = handles[1];
  startup.hStdError = handles[2];

  PROCESS_INFORMATION started;
  ZeroMemory(&started, sizeof started);
  const BOOL ok =
      CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE,
                     suspended ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup, &started);
  const DWORD error = GetLastError();
  // The command holds its own copies now.
  for (int i = 0; i < 3; ++i)
    if (copied[i]) CloseHandle(handles[i]);
  if (!ok) {
    SetLastError(error);
    return nullptr;
  }
  if (suspended) {
    // A command started suspended before, and never resumed, runs now
    // rather than being held for ever.
    ResumeCommand();
    SuspendedThread = started.hThread;
  } else {
    CloseHandle(started.hThread);
  }
  if (pid != nullptr) *pid = started.dwProcessId;
  return started.hProcess;
}

void ResumeCommand(void) {
  if (SuspendedThread == nullptr) return;
  ResumeThread(SuspendedThread);
  CloseHandle(SuspendedThread);
  SuspendedThread = nullptr;
}
