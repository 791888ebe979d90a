/*
 * Reads CLOCK_REALTIME, CLOCK_BOOTTIME and CLOCK_MONOTONIC in nanoseconds and converts them to the
 * 100-ns FILETIME scale counted from 1601. Every wall clock reading goes through ClockReading,
 * which adds any step the tests have applied, so GetSystemTime and the boot origin see the same
 * shifted time. Process times are anchored on a boot moment computed once, and /proc tick counts
 * are scaled by the system's tick rate.
 */
#include "platform/linux/clock.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "common/file_time.h"
#include "platform/console_services.h"

namespace {

// The gap from 1601-01-01 to 1970-01-01 in 100-ns units: 11,644,473,600 seconds times 10,000,000.
constexpr std::uint64_t unixEpochAsFileTime = 116444736000000000ull;
constexpr std::uint64_t nanosecondsPerSecond = 1000000000ull;

// The sum of all test steps in nanoseconds. It is zero in a normal run and is applied only to
// CLOCK_REALTIME readings.
std::atomic<std::int64_t> wallClockStep{0};

timespec ClockReading(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  if (clock == CLOCK_REALTIME) {
    const std::int64_t step = wallClockStep.load(std::memory_order_relaxed);
    if (step != 0) {
      // Worked example: 10 s and 900,000,000 ns with a step of +200,000,000 gives 10,100,000,000
      // ns, which is split back into 10 s and 100,000,000 ns.
      std::int64_t nanoseconds =
          static_cast<std::int64_t>(now.tv_sec) * static_cast<std::int64_t>(nanosecondsPerSecond) +
          now.tv_nsec + step;
      now.tv_sec =
          static_cast<time_t>(nanoseconds / static_cast<std::int64_t>(nanosecondsPerSecond));
      now.tv_nsec =
          static_cast<long>(nanoseconds % static_cast<std::int64_t>(nanosecondsPerSecond));
    }
  }
  return now;
}

std::uint64_t Nanoseconds(clockid_t clock) {
  timespec now = ClockReading(clock);
  return static_cast<std::uint64_t>(now.tv_sec) * nanosecondsPerSecond +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// Nanoseconds are truncated to whole 100-ns units before the epoch offset is added. For example,
// 1,000,000,250 ns becomes the offset plus 10,000,002.
std::uint64_t FileTimeFromUnixNanoseconds(std::uint64_t nanoseconds) {
  return unixEpochAsFileTime + nanoseconds / 100;
}

std::uint64_t TicksPerSecond(void) {
  static const std::uint64_t ticks = [] {
    // A failed or nonpositive sysconf answer falls back to 100 ticks a second. The static
    // initializer runs once, on the first call.
    long value = sysconf(_SC_CLK_TCK);
    return static_cast<std::uint64_t>(value > 0 ? value : 100);
  }();
  return ticks;
}

}  // namespace

std::uint64_t BootFileTime(void) {
  static const std::uint64_t boot = [] {
    // The boot clock read between two wall clock readings: their midpoint
    // pairs with it to well under a microsecond.
    std::uint64_t before = Nanoseconds(CLOCK_REALTIME);
    std::uint64_t sinceBoot = Nanoseconds(CLOCK_BOOTTIME);
    std::uint64_t after = Nanoseconds(CLOCK_REALTIME);
    // The wall time at the boot reading, minus the time since boot, is the boot moment. For
    // example, wall readings of 1,000 and 1,400 pair their midpoint 1,200 with the boot reading.
    return FileTimeFromUnixNanoseconds(before + (after - before) / 2 - sinceBoot);
  }();
  return boot;
}

std::uint64_t BootClockNanoseconds(void) { return Nanoseconds(CLOCK_BOOTTIME); }

std::uint64_t BootClockToFileTime(std::uint64_t bootNanoseconds) {
  // The boot reading, truncated to 100-ns units, is added to the fixed boot origin.
  return BootFileTime() + bootNanoseconds / 100;
}

std::uint64_t TicksToFileTimeUnits(std::uint64_t ticks) {
  // The per-tick factor is found first. At 100 ticks a second, one tick is 100,000 units, so 3
  // ticks give 300,000.
  return ticks * (10000000ull / TicksPerSecond());
}

std::uint64_t TicksToNanoseconds(std::uint64_t ticks) {
  return ticks * (nanosecondsPerSecond / TicksPerSecond());
}

std::uint64_t MonotonicNanoseconds(void) { return Nanoseconds(CLOCK_MONOTONIC); }

std::uint64_t SuspendedNanoseconds(void) {
  std::uint64_t monotonic = Nanoseconds(CLOCK_MONOTONIC);
  std::uint64_t boot = Nanoseconds(CLOCK_BOOTTIME);
  // The boot clock is read second, so it normally leads. The clamp keeps the unsigned difference
  // from wrapping should it not.
  return boot > monotonic ? boot - monotonic : 0;
}

FILETIME SplitFileTime(std::uint64_t value) {
  // The low 32 bits go to dwLowDateTime and the high 32 bits to dwHighDateTime.
  return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

void StepWallClockForTests(std::int64_t nanoseconds) {
  wallClockStep.fetch_add(nanoseconds, std::memory_order_relaxed);
}

void GetSystemTime(SYSTEMTIME* time) {
  timespec now = ClockReading(CLOCK_REALTIME);
  tm civil;
  gmtime_r(&now.tv_sec, &civil);
  time->wYear = static_cast<WORD>(civil.tm_year + 1900);
  time->wMonth = static_cast<WORD>(civil.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(civil.tm_wday);
  time->wDay = static_cast<WORD>(civil.tm_mday);
  time->wHour = static_cast<WORD>(civil.tm_hour);
  time->wMinute = static_cast<WORD>(civil.tm_min);
  time->wSecond = static_cast<WORD>(civil.tm_sec);
  // gmtime_r gives UTC fields whatever the local zone. Milliseconds are truncated from the
  // nanoseconds, so they stay within 0 to 999.
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime) {
  // A leap second (60) is refused, and IsUtcDate rejects days the month lacks. On any failure,
  // fileTime is left untouched.
  if (time->wYear < 1601 || time->wYear > 30827 || time->wMonth < 1 || time->wMonth > 12 ||
      !IsUtcDate(time->wYear, time->wMonth, time->wDay) || time->wHour > 23 || time->wMinute > 59 ||
      time->wSecond > 59 || time->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::uint64_t second = FileTimeOf(
      UtcTime{time->wYear, time->wMonth, time->wDay, time->wHour, time->wMinute, time->wSecond});
  *fileTime = SplitFileTime(second + time->wMilliseconds * 10000ull);
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  // 1,500 ms becomes 1 s and 500,000,000 ns. nanosleep writes the time left back into remaining,
  // so each retry sleeps only the rest.
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  // Other signals (a resize, a resumed job) only shorten a sleep when they
  // also ask the program to stop.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR && !StopRequested()) {
  }
}
