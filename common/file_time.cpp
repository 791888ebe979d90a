#include "common/file_time.h"

#include <chrono>

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::uint64_t SecondsPerDay = 86400;

// 1601-01-01 starts a 400-year cycle of the Gregorian calendar, and every
// cycle has the same days. A FILETIME reaches the year 60056, past what
// std::chrono::year holds, so whole cycles are counted apart.
constexpr std::uint64_t DaysPerCycle = 146097;
constexpr sys_days FirstDay = sys_days{std::chrono::year{1601} / std::chrono::January / 1};

}  // namespace

bool IsUtcDate(int year, int month, int day) {
  // Out of these ranges, chrono's types keep their values unspecified.
  if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  return year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

std::uint64_t FileTimeOf(const UtcTime& time) {
  // A day past the month's end converts as that many days after its first.
  const sys_days date =
      sys_days{year_month_day{std::chrono::year{time.year},
                              std::chrono::month{static_cast<unsigned>(time.month)},
                              std::chrono::day{1}}} +
      days{time.day - 1};
  const std::chrono::seconds clock = std::chrono::hours{time.hour} +
                                     std::chrono::minutes{time.minute} +
                                     std::chrono::seconds{time.second};
  const std::int64_t seconds =
      (date - FirstDay).count() * static_cast<std::int64_t>(SecondsPerDay) +
      static_cast<std::int64_t>(clock.count());
  return static_cast<std::uint64_t>(seconds) * FileTimeUnitsPerSecond;
}

UtcTime UtcTimeOf(std::uint64_t fileTime) {
  const std::uint64_t seconds = fileTime / FileTimeUnitsPerSecond;
  const std::uint64_t dayCount = seconds / SecondsPerDay;
  const auto cycles = static_cast<std::int64_t>(dayCount / DaysPerCycle);
  const year_month_day date{FirstDay + days{static_cast<int>(dayCount % DaysPerCycle)}};
  const std::chrono::hh_mm_ss clock{
      std::chrono::seconds{static_cast<std::int64_t>(seconds % SecondsPerDay)}};
  return UtcTime{static_cast<int>(date.year()) + static_cast<int>(cycles * 400),
                 static_cast<int>(static_cast<unsigned>(date.month())),
                 static_cast<int>(static_cast<unsigned>(date.day())),
                 static_cast<int>(clock.hours().count()),
                 static_cast<int>(clock.minutes().count()),
                 static_cast<int>(clock.seconds().count())};
}
