// Time in the Windows form the logic works in: 100-ns units since
// 1601-01-01 UTC, and the conversions the process times need.
#pragma once

#include <cstdint>

#include "platform/base_types.h"

// The moment the machine booted, on the same scale. Taken once, so that
// every process time of the run is measured from the same origin: creation
// and exit times are this plus a reading of the boot clock, which a step of
// the wall clock during the run does not move.
std::uint64_t BootFileTime(void);

// CLOCK_BOOTTIME now, in nanoseconds, and a reading of it as a FILETIME.
std::uint64_t BootClockNanoseconds(void);
std::uint64_t BootClockToFileTime(std::uint64_t bootNanoseconds);

// Clock ticks (the unit of /proc times) to 100-ns units.
std::uint64_t TicksToFileTimeUnits(std::uint64_t ticks);
std::uint64_t TicksToNanoseconds(std::uint64_t ticks);

std::uint64_t MonotonicNanoseconds(void);

// How far CLOCK_BOOTTIME runs ahead of CLOCK_MONOTONIC (the time suspended).
std::uint64_t SuspendedNanoseconds(void);

FILETIME SplitFileTime(std::uint64_t value);

// For the tests: every later wall clock reading of the backend is moved by
// this much, as a step of the system clock would move it.
void StepWallClockForTests(std::int64_t nanoseconds);
