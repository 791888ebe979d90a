// The command line as the system gave it: a command's words are passed on
// byte for byte, also those that are not UTF-8, rather than through their
// UTF-16 form.
#pragma once

#include "platform/base_types.h"

void KeepProgramArguments(int argc, char** systemWords, WCHAR** words);
