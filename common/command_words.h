// A Windows command line as its words: the one string CreateProcess hands a
// program, split the way the C runtime splits it into argv.
#pragma once

#include <cstddef>

#include "platform/base_types.h"

// Splits the length units of line into words, each terminated, one after
// another in words (size units, at least length + 2); returns the units
// written, terminators included. The first word, the program, ends at the
// first space or tab outside quotes and takes no escapes; the rest follow
// the C runtime's rules for quotes and backslashes.
std::size_t SplitCommandLine(const WCHAR* line, std::size_t length, WCHAR* words,
                             std::size_t size);
