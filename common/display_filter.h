// Names and paths come from other processes: before they reach the console
// or the log, control characters are replaced so that no process can send
// terminal sequences or forge a log line.
#pragma once

#include <cstddef>

#include "platform/base_types.h"

// C0 and C1 control characters and DEL.
bool IsControlCharacter(WCHAR unit);

// Copies text (cut to fit and terminated), with control characters
// replaced by '?'.
void CopyForDisplay(WCHAR* out, std::size_t size, const WCHAR* text);

// UTF-8 system text to UTF-16 (see Utf8ToUtf16), cut to size units with
// terminator, with control characters replaced by '?'.
void SystemTextToDisplayName(const char* text, WCHAR* name, std::size_t size);
