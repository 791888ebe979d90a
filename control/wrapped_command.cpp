/*
 * Holds the started command's process handle and PID in file-local state. StartWrappedCommand
 * fills that state, and the end test, exit code and PID reads depend on it having run first.
 */
#include "control/wrapped_command.h"

#include "common/display_filter.h"
#include "control/command_line.h"
#include "control/settings.h"
#include "platform/console_services.h"
#include "platform/process_services.h"
#include "presentation/log_file.h"

namespace {

// Stays null until a start succeeds, so WrappedCommandEnded reports false before then.
HANDLE commandProcess = nullptr;
DWORD commandPid = 0;

}  // namespace

void StartWrappedCommand(void) {
  ConsolePrintA("\n");  // the command's output starts below the title
  LeaveTerminalToCommand();
  DWORD pid = 0;
  commandProcess = StartCommand(CommandWords, CommandWordCount, blEvents, &pid);
  commandPid = pid;
  if (commandProcess == nullptr) {
    const DWORD error = GetLastError();
    WCHAR text[256];
    SystemErrorText(error, text);
    WCHAR shown[MAX_PATH];
    CopyForDisplay(shown, MAX_PATH, CommandWords[0]);
    ConsolePrintW(WSTR("Cannot start the command %s: error %d (%s)\n"), shown,
                  static_cast<int>(error), text);
    ShowUsage();
  }
  // The command's creation time is passed along with its PID. When GetProcessTimes fails, the
  // capture is not joined.
  if (blEvents) {
    FILETIME creation, exit, kernel, user;
    if (GetProcessTimes(commandProcess, &creation, &exit, &kernel, &user))
      JoinProcessCapture(pid, creation);
  }
  // This is reached with or without -ev, after any join.
  ResumeCommand();
}

bool WrappedCommandEnded(void) {
  // A zero timeout makes this a poll that never blocks. A failed wait also reads as not ended.
  return commandProcess != nullptr && WaitForSingleObject(commandProcess, 0) == WAIT_OBJECT_0;
}

DWORD WrappedCommandExitCode(void) {
  // The 255 is replaced only when GetExitCodeProcess succeeds on a process that has ended.
  DWORD code = 255;
  // A run stopped while the command runs has no code of the command's.
  if (!WrappedCommandEnded() || !GetExitCodeProcess(commandProcess, &code)) return 255;
  return code;
}

DWORD WrappedCommandPid(void) { return commandPid; }
