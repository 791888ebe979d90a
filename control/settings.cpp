/*
 * Starting values: one-second scans, five-second redraws, twenty records a page, no command.
 */
#include "control/settings.h"

DWORD CheckTimer = 1;
DWORD DumpTimer = 5;
DWORD DumpNumber = 20;
BOOL blDebug = FALSE;
BOOL blEvents = FALSE;
WCHAR** CommandWords = nullptr;
int CommandWordCount = 0;
SYSTEMTIME tProgramStart;
