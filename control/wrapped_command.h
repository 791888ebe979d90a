// The command a run starts after "--", watches to its end and ends with.
#pragma once

#include "platform/base_types.h"

// Gives the command the terminal and starts it, suspended under -ev until
// the capture has taken it in. A command that cannot be started is said,
// with the usage text, and ends the run with 255.
void StartWrappedCommand(void);

bool WrappedCommandEnded(void);

// Its exit code once it has ended: on Linux 128 + the signal for a command
// killed by one, as shells give it; 255 while it runs.
DWORD WrappedCommandExitCode(void);

DWORD WrappedCommandPid(void);
