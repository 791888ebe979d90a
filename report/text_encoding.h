// Windows logs are in the writer's ANSI code page, which the log does not
// name; the report reads them as Windows-1252. Linux logs are UTF-8 (see
// common/utf8.h).
#pragma once

#include <string>

// Bytes 0x80-0x9F as Windows-1252 maps them (its five holes to the C1
// controls of the same value, as browsers do); 0xA0-0xFF as Latin-1.
std::string Windows1252ToUtf8(const std::string& bytes);
