/*
 * Formats FILETIME counts as text, at 10,000,000 units a second. It covers ISO times through
 * UtcTimeOf, signed differences in seconds, durations to read, and exact decimal numbers.
 */
#include "report/time_text.h"

#include <cstdio>

namespace {

constexpr std::uint64_t SecondsFrom1601To1970 = 11644473600;

}  // namespace

std::string IsoTime(std::uint64_t fileTime) {
  if (fileTime == 0) return "";
  // Compares whole seconds with the 1970 offset, so any time before 1970-01-01 gives "".
  if (fileTime / FileTimeUnitsPerSecond < SecondsFrom1601To1970) return "";
  const UtcTime time = UtcTimeOf(fileTime);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%07uZ", time.year, time.month,
                time.day, time.hour, time.minute, time.second,
                static_cast<unsigned>(fileTime % FileTimeUnitsPerSecond));
  return text;
}

std::string SecondsBetween(std::uint64_t start, std::uint64_t end) {
  if (end == 0) return "";
  // The difference is taken larger minus smaller so the unsigned subtraction cannot wrap: start
  // 30,000,000 and end 10,000,000 give "-2.0000000".
  const bool negative = end < start;
  const std::uint64_t units = negative ? start - end : end - start;
  char text[48];
  std::snprintf(text, sizeof(text), "%s%llu.%07u", negative ? "-" : "",
                static_cast<unsigned long long>(units / FileTimeUnitsPerSecond),
                static_cast<unsigned>(units % FileTimeUnitsPerSecond));
  return text;
}

std::string ReadableDuration(std::uint64_t units) {
  char text[64];
  const double seconds = static_cast<double>(units) / FileTimeUnitsPerSecond;
  // Example: 150,000 units are 0.015 s and print "15.0 ms", and 20,170,000 print "2.017 s"; exact
  // whole seconds drop decimals, so 20,000,000 prints "2 s".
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
    // rest subtracts the whole minutes in floating point so fractions survive: 37,234,000,000
    // units are 3723.4 s, whole 3723, giving "1 h 2 min 3 s" because the hour form rounds to whole
    // seconds.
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

// digits 4 gives scale 10,000, so 15,000 units print "1.5000"; digits 1 prints them as "1500.0".
std::string ExactUnits(std::uint64_t units, int digits) {
  unsigned scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  char text[40];
  std::snprintf(text, sizeof(text), "%llu.%0*u", static_cast<unsigned long long>(units / scale),
                digits, static_cast<unsigned>(units % scale));
  return text;
}
