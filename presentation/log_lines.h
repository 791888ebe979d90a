// The log's lines made from the program's state: the header of the run and
// one line per record, in the system's ANSI code page (UTF-8 off Windows).
// Their layout is common/log_format.h's.
#pragma once

#include <cstddef>

#include "platform/console_services.h"
#include "tracking/process_table.h"

// Room for the longest record line: the fixed pieces and a path of
// MAX_PATH-1 units, each up to 4 bytes in the ANSI code page.
constexpr std::size_t LogLineSize = 512 + 4 * MAX_PATH;

// Each returns the bytes written (without terminator) into out.
std::size_t FormatLogHeader(const SYSTEMTIME& start, const SYSTEMTIME& now, char* out,
                            std::size_t size);
std::size_t FormatLogLine(const ProcessData& record, DWORD index, char* out, std::size_t size);

// UTF-16 text in the ANSI code page; returns the bytes written. Text that
// does not fit in size bytes is not cut: the conversion fails, and out is
// left empty.
std::size_t ToAnsi(const WCHAR* text, char* out, std::size_t size);
