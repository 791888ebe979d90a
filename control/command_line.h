#pragma once

#include "platform/base_types.h"

void ShowTitle(void);

// A rule of 79 marks across the console, with no line break after it.
void ShowRule(char mark);
[[noreturn]] void ShowUsage(void);

// The option value conversion: base 16 when the second character is 'x' or
// 'X', base 10 otherwise, as the C library's strtoul reads them.
DWORD ConvertOptionValue(const WCHAR* text);

// Reads the options into the settings; refusals end through ShowUsage.
void ParseCommandLine(int argc, WCHAR** argv);
