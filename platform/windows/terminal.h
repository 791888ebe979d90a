// The console as the program's terminal: the input mode switched at
// start-up so that keys arrive one at a time, unechoed, and put back on the
// way out; and console control events (Ctrl+C, Ctrl+Break, the window
// closing, logoff, shutdown) turned into the program's stop request. Once
// the console is left to a command, it gets its own input mode back, and
// Ctrl+C and Ctrl+Break are the command's alone.
#pragma once

// Does nothing when standard input is not a console.
void SwitchConsoleInputMode(void);
void RestoreConsoleInputMode(void);

void InstallStopHandler(void);
