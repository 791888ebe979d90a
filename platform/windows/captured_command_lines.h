// The command lines the capture thread read, kept for the main thread,
// which takes each one when it makes the process's record from a report.
#pragma once

#include <windows.h>

// Keeps the words (used units, as GetProcessCommandLine gives them) and
// returns the key a report carries to them; 0 when they are not kept.
// The oldest are let go when too many wait.
DWORD KeepCapturedCommandLine(const WCHAR* words, DWORD used, BOOL cut);

// Takes out the words kept under the key into words (size units); FALSE,
// with nothing written, when none are kept under it (taken already, let go
// for room) or they do not fit.
BOOL TakeCapturedCommandLine(DWORD key, WCHAR* words, DWORD size, DWORD* used, BOOL* cut);
