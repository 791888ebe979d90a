// The start time each PID had when a process snapshot last handed it out,
// so that a process opened after the snapshot showed it can be told from a
// later holder of the same PID.
#pragma once

#include <cstdint>

#include "platform/base_types.h"

void NoteListedStart(DWORD pid, std::uint64_t startTicks);

// False when no snapshot has handed the PID out lately.
bool ListedStart(DWORD pid, std::uint64_t* startTicks);
