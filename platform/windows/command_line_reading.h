// The two ways a process's command line is read on Windows, each on its
// own, so that the way older systems need can be tried where the newer
// one works. Same contract as GetProcessCommandLine.
#pragma once

#include <windows.h>

// NtQueryInformationProcess's class for the command line, Windows 8.1 and
// later; the handle needs PROCESS_QUERY_LIMITED_INFORMATION.
BOOL GetCommandLineByQuery(HANDLE process, WCHAR* words, DWORD size, DWORD* used, BOOL* cut);

// The process's parameters block, read from its memory through a handle of
// its own opened by the PID; a process of the same width as this program
// only.
BOOL GetCommandLineFromParameters(HANDLE process, WCHAR* words, DWORD size, DWORD* used, BOOL* cut);
