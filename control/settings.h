// Settings read from the command line, read-only once monitoring starts.
#pragma once

#include <cstdint>

#include "platform/console_services.h"

extern DWORD CheckTimer;  // seconds between scans
extern DWORD DumpTimer;   // seconds between redraws
extern DWORD DumpNumber;  // records per console page
extern BOOL blDebug;      // diagnostic lines, and a key awaited before the end
extern BOOL blEvents;     // every process of the tree captured as it starts (-ev)

// The command after "--" that the run starts and records, and ends with;
// no words for a run that watches its parent's tree.
extern WCHAR** CommandWords;
extern int CommandWordCount;

// The clock's and the process times' units (100 ns) in a second.
constexpr std::uint64_t UnitsPerSecond = 10000000u;

// Start-up as a UTC calendar time, printed in every log header.
extern SYSTEMTIME tProgramStart;
