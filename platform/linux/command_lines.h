// A process's command line as /proc gives it, for the handles' reads and
// the capture's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base_types.h"

// The first COMMAND_LINE_LIMIT bytes of /proc/<pid>/cmdline (its words,
// each ended by a zero byte), read only if the process holding pid started
// within ticksTolerance ticks of startTicks (any start for 0) and has not
// ended. False when it
// cannot be read or is empty (a kernel thread, a process that has ended).
bool ReadCommandLineBytes(DWORD pid, std::uint64_t startTicks, std::uint64_t ticksTolerance,
                          std::string* bytes, bool* cut);

// Such bytes as words for GetProcessCommandLine; the units used.
DWORD CommandLineBytesToWords(const std::string& bytes, WCHAR* words, DWORD size);
