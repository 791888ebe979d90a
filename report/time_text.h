// FILETIME counts (100 ns units since 1601-01-01 UTC) as the reports show them.
#pragma once

#include <cstdint>
#include <string>

#include "common/file_time.h"

// "YYYY-MM-DDThh:mm:ss.fffffffZ"; empty for zero and for times before 1970.
std::string IsoTime(std::uint64_t fileTime);

// end - start in seconds with seven decimals, signed; empty while end is zero.
std::string SecondsBetween(std::uint64_t start, std::uint64_t end);

// "1 h 2 min 3.4 s", "2 min 0.5 s", "2.017 s", "15 ms": a duration to read.
std::string ReadableDuration(std::uint64_t units);

// 100 ns units as a decimal number with the given digits (1 to 7) after the
// point, exactly: 1 for microseconds, 4 for milliseconds.
std::string ExactUnits(std::uint64_t units, int digits);
