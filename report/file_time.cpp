/*
 * Turns FILETIME counts (units since 1601, where 0 means no time) into ISO text, signed second
 * differences, readable durations and fixed-point numbers. FileTimeOf turns a UTC civil date back
 * into a FILETIME. The two day-count helpers do the calendar arithmetic in opposite directions,
 * for IsoTime and for FileTimeOf.
 */
#include "report/file_time.h"

#include <cstdio>

namespace {

constexpr std::int64_t SecondsFrom1601To1970 = 11644473600;

// Days since 1970-01-01 to a civil date and back (proleptic Gregorian).
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  // Shifting the origin makes each counted year start in March, so the leap day is the last day of
  // a year. 146097 is the number of days in a 400-year Gregorian cycle. Example: days 0 gives era
  // 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year 369+1600+1 = 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::int64_t DaysFromCivil(int year, int month, int day) {
  // The inverse of CivilFromDays, which counts January and February at the end of the year before.
  // DaysFromCivil(1970, 1, 1) gives doy 306 and doe 135080, hence 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string IsoTime(std::uint64_t fileTime) {
  if (fileTime == 0) return "";
  const std::int64_t unix =
      static_cast<std::int64_t>(fileTime / FileTimeUnitsPerSecond) - SecondsFrom1601To1970;
  // Times before 1970 give empty text, as 0 does, which also keeps the day division and remainder
  // below from going negative.
  if (unix < 0) return "";
  int year, month, day;
  CivilFromDays(unix / 86400, year, month, day);
  const std::int64_t rest = unix % 86400;
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%07uZ", year, month, day,
                static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
                static_cast<int>(rest % 60),
                static_cast<unsigned>(fileTime % FileTimeUnitsPerSecond));
  return text;
}

std::string SecondsBetween(std::uint64_t start, std::uint64_t end) {
  if (end == 0) return "";
  // An end of 0 gives empty text. An end before the start prints the magnitude with a leading
  // minus instead of a wrapped unsigned difference.
  const bool negative = end < start;
  const std::uint64_t units = negative ? start - end : end - start;
  char text[48];
  std::snprintf(text, sizeof(text), "%s%llu.%07u", negative ? "-" : "",
                static_cast<unsigned long long>(units / FileTimeUnitsPerSecond),
                static_cast<unsigned>(units % FileTimeUnitsPerSecond));
  return text;
}

std::uint64_t FileTimeOf(int year, int month, int day, int hour, int minute, int second) {
  // Fields out of range give 0, which IsoTime shows as empty. The day is only checked to lie
  // between 1 and 31.
  if (year < 1601 || year > 30000 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60 || hour < 0 || minute < 0 || second < 0)
    return 0;
  const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                               second + SecondsFrom1601To1970;
  return static_cast<std::uint64_t>(seconds) * FileTimeUnitsPerSecond;
}

std::string ReadableDuration(std::uint64_t units) {
  char text[64];
  const double seconds = static_cast<double>(units) / FileTimeUnitsPerSecond;
  // Examples: 0.25 s gives "250.0 ms", 12.5 s gives "12.500 s", 90.5 s gives "1 min 30.5 s" and
  // 3725 s gives "1 h 2 min 5 s". Whole seconds under a minute print without decimals.
  if (seconds < 1) {
    std::snprintf(text, sizeof(text), "%.1f ms", seconds * 1000);
  } else if (seconds < 60) {
    if (units % FileTimeUnitsPerSecond == 0)
      std::snprintf(text, sizeof(text), "%llu s",
                    static_cast<unsigned long long>(units / FileTimeUnitsPerSecond));
    else
      std::snprintf(text, sizeof(text), "%.3f s", seconds);
  } else {
    const std::uint64_t whole = units / FileTimeUnitsPerSecond;
    const double rest = seconds - static_cast<double>(whole / 60 * 60);
    if (whole < 3600)
      std::snprintf(text, sizeof(text), "%llu min %.1f s",
                    static_cast<unsigned long long>(whole / 60), rest);
    else
      std::snprintf(text, sizeof(text), "%llu h %llu min %.0f s",
                    static_cast<unsigned long long>(whole / 3600),
                    static_cast<unsigned long long>(whole % 3600 / 60),
                    seconds - static_cast<double>(whole / 60 * 60));
  }
  return text;
}

std::string ExactUnits(std::uint64_t units, int digits) {
  // Example: 12345 units with 3 digits gives "12.345"; the remainder is zero-padded to the width
  // of digits.
  unsigned scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  char text[40];
  std::snprintf(text, sizeof(text), "%llu.%0*u", static_cast<unsigned long long>(units / scale),
                digits, static_cast<unsigned>(units % scale));
  return text;
}
