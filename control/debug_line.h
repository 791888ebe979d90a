// Diagnostic lines, printed in debug mode only.
#pragma once

#include "platform/base_types.h"

void DebugLine(const WCHAR* text);
