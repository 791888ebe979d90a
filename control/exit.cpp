#include "control/exit.h"

#include "control/settings.h"
#include "platform/console_services.h"
#include "presentation/key_wait.h"

void ExitWithCode(int code) {
  ConsolePrintW(WSTR("\nReturn_Code=%d\n"), code);
  // The terminal was given to the command: its keys are not the program's.
  if (blDebug && CommandWordCount == 0) AwaitKeyPress();
  EndProgram(static_cast<UINT>(code));
}
