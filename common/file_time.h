// FILETIME counts (100 ns units since 1601-01-01 UTC) and the UTC calendar,
// for the log's header, the report's times and the backends that have no
// system call for the conversion.
#pragma once

#include <cstdint>

constexpr std::uint64_t FileTimeUnitsPerSecond = 10000000;

// A UTC time to the second, in the calendar's own numbers (month and day
// from 1).
struct UtcTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

// Whether the day exists in that month of that year.
bool IsUtcDate(int year, int month, int day);

// The count at the start of that second. The year must be 1601 or later and
// the month 1 to 12; a day past the month's end and a 60th second count on
// into what follows, as a clock that skipped the correction would.
std::uint64_t FileTimeOf(const UtcTime& time);

// The second a count falls in, for any count.
UtcTime UtcTimeOf(std::uint64_t fileTime);
