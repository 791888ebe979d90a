#include "platform/windows/terminal.h"

#include <atomic>
#include <cstdio>

#include "platform/console_services.h"

namespace {

bool ModeSaved = false;
HANDLE SavedInput = nullptr;
DWORD SavedMode = 0;

// Set on the system's handler thread, read by the main thread.
std::atomic<bool> StopAsked{false};
// Set by the main thread, read on the system's handler thread.
std::atomic<bool> CommandHasTerminal{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The command shares the console and gets the event itself; the
      // program waits for it to end, then ends too.
      if (!CommandHasTerminal.load()) StopAsked.store(true);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      StopAsked.store(true);
      // The system ends the process as soon as this handler returns. Held
      // here, it leaves the main thread time for the final save; the main
      // thread's exit then ends this thread too.
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void SwitchConsoleInputMode(void) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
  SavedInput = input;
  SavedMode = mode;
  ModeSaved = true;
  // Processed input stays on: it is what turns Ctrl+C into a stop event
  // instead of a key.
  SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
                            ENABLE_PROCESSED_INPUT);
}

void RestoreConsoleInputMode(void) {
  if (ModeSaved) SetConsoleMode(SavedInput, SavedMode);
}

void InstallStopHandler(void) { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

void LeaveTerminalToCommand(void) {
  CommandHasTerminal.store(true);
  RestoreConsoleInputMode();
}

BOOL StopRequested(void) { return StopAsked.load() ? TRUE : FALSE; }

void EndProgram(UINT code) {
  std::fflush(stdout);
  RestoreConsoleInputMode();
  ExitProcess(code);
}
