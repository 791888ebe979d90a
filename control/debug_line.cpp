/*
 * Prints a diagnostic line to the console only while blDebug is set.
 */
#include "control/debug_line.h"

#include "control/settings.h"
#include "platform/console_services.h"

void DebugLine(const WCHAR* text) {
  if (blDebug) ConsolePrintW(text);
}
