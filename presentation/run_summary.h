// What a run that wrapped a command says when the command has ended: how
// many processes it recorded, the failures first, those still running, and
// how to see the whole run.
#pragma once

#include "platform/base_types.h"

void ShowRunSummary(DWORD commandExitCode);

// The command line that makes the log into a timeline page.
void ShowReportCommand(void);
