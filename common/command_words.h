// A Windows command line as its words: the one string CreateProcess hands a
// program, split the way the C runtime splits it into argv, and written
// from words so that it splits back into the same words.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base_types.h"

// Splits the length units of line into words, each terminated, one after
// another in words (size units, at least length + 2); returns the units
// written, terminators included, and 0 for an empty line (or too small a
// buffer). The first word, the program, ends at the first space or tab
// outside quotes and takes no escapes; the rest follow the C runtime's
// rules for quotes and backslashes. A null unit ends the line, as it ends
// the string the C runtime is given.
std::size_t SplitCommandLine(const WCHAR* line, std::size_t length, WCHAR* words, std::size_t size);

// The words as one command line for CreateProcess, written so that the C
// runtime, CommandLineToArgvW and SplitCommandLine give them back as they
// were. The first word is a file name, which holds no quote.
std::basic_string<WCHAR> JoinCommandLine(WCHAR* const* words, int count);
