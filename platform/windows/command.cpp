// The command a run records (tolvane -- COMMAND), started the way
// CreateProcessW runs a command line: the first word is looked for beside
// the program, in the current folder, the system folders and PATH, with
// ".exe" added when it has no extension, and a batch file runs through the
// command interpreter. The command shares the program's console and gets
// its standard input, output and error.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/process_services.h"

namespace {

// Held from a suspended start until ResumeCommand lets the command run.
HANDLE SuspendedThread = nullptr;

// Blanks and quotes for the C runtime's parsing; the command interpreter's
// own characters too, since a batch file's line goes through cmd, where an
// unquoted & or | would start another command. Quoting them changes
// nothing for a program that parses its line as the C runtime does.
bool NeedsQuotes(const WCHAR* word) {
  if (*word == 0) return true;
  for (const WCHAR* p = word; *p != 0; ++p)
    if (*p == L' ' || *p == L'\t' || *p == L'\n' || *p == L'\v' || *p == L'"' || *p == L'&' ||
        *p == L'|' || *p == L'<' || *p == L'>' || *p == L'^' || *p == L'(' || *p == L')')
      return true;
  return false;
}

// The program's name is split off by the system's own rule, not the C
// runtime's: it ends at the next quote, and a backslash escapes nothing
// there. A file name holds no quote, so quoting it whole is enough.
void AppendProgramName(std::wstring& line, const WCHAR* word) {
  if (!NeedsQuotes(word)) {
    line += word;
    return;
  }
  line += L'"';
  line += word;
  line += L'"';
}

// Written so that the C runtime's argument parsing (and CommandLineToArgvW)
// gives the word back as it was: backslashes count only before a quote,
// where they are doubled, and the quote itself is escaped by one more; the
// closing quote of the word doubles the backslashes that end it.
void AppendArgument(std::wstring& line, const WCHAR* word) {
  if (!NeedsQuotes(word)) {
    line += word;
    return;
  }
  line += L'"';
  for (const WCHAR* p = word;; ++p) {
    std::size_t backslashes = 0;
    while (*p == L'\\') {
      ++backslashes;
      ++p;
    }
    if (*p == 0) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*p == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *p;
  }
  line += L'"';
}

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
  std::wstring line;
  AppendProgramName(line, words[0]);
  for (int i = 1; i < count; ++i) {
    line += L' ';
    AppendArgument(line, words[i]);
  }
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
