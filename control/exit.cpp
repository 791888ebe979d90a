#include "control/exit.h"

#include "control/settings.h"
#include "platform/console_services.h"
#include "presentation/key_wait.h"

void ExitWithCode(int code) {
  ConsolePrintW(WSTR("\nReturn_Code=%d\n"), code);
  if (blDebug) AwaitKeyPress();
  EndProgram(static_cast<UINT>(code));
}
