#include "common/command_words.h"

std::size_t SplitCommandLine(const WCHAR*, std::size_t, WCHAR*, std::size_t) { return 0; }
