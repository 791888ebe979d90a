// When the log is saved, how failed saves are retried, and what they mean
// for the program's result.
#pragma once

#include <cstdint>

#include "control/settings.h"

// The log is saved on the first scan tick this long after the last save.
constexpr std::uint64_t SavePeriod = 5 * UnitsPerSecond;

// The save step of a scan tick, once a save is due: saves, retrying while
// the save asks for it. Returns false when a stop was asked while a failing
// save was retried.
bool SaveOnTick(void);

// The last save after the loop has stopped, with a last few tries if it
// fails; returns the program's result.
int FinalSave(int resultCode);
