// The simulated UTC clock: only the test and Sleep move it.
#include "common/file_time.h"
#include "platform/sim/world.h"

namespace {

constexpr std::uint64_t UnitsPerMillisecond = 10000;
// A day is 864,000,000,000 units of 100 ns. GetSystemTime divides by this to count whole days from
// the epoch.
constexpr std::uint64_t UnitsPerDay = 86400ull * 1000ull * UnitsPerMillisecond;

}  // namespace

namespace sim {

// Whole seconds go through the common UTC converter, and milliseconds are added afterwards at
// 10,000 units each, so 250 ms adds 2,500,000.
std::uint64_t FileTimeOf(int year, int month, int day, int hour, int minute, int second, int ms) {
  return ::FileTimeOf(UtcTime{year, month, day, hour, minute, second}) +
         static_cast<std::uint64_t>(ms) * UnitsPerMillisecond;
}

std::uint64_t StartClock() { return FileTimeOf(2026, 1, 2, 3, 4, 5, 0); }

void SetClock(std::uint64_t fileTime) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  TheWorld().clock = fileTime;
}

std::uint64_t Clock() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().clock;
}

void OnSleep(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  TheWorld().onSleep = std::move(hook);
}

int SleepCount() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().sleepCount;
}

void SetSleepLimit(int calls) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  TheWorld().sleepLimit = calls;
}

}  // namespace sim

void GetSystemTime(SYSTEMTIME* time) {
  std::uint64_t now;
  {
    std::lock_guard<std::mutex> lock(sim::WorldMutex());
    now = sim::TheWorld().clock;
  }
  // The clock is read once under the lock and converted outside it. The weekday counts whole days
  // from the epoch: day 0 gives (0 + 1) % 7 = 1, Monday, and day 6 gives 0, Sunday.
  const UtcTime civil = UtcTimeOf(now);
  time->wYear = static_cast<WORD>(civil.year);
  time->wMonth = static_cast<WORD>(civil.month);
  time->wDay = static_cast<WORD>(civil.day);
  time->wDayOfWeek = static_cast<WORD>((now / UnitsPerDay + 1) % 7);  // 1601-01-01 was a Monday
  time->wHour = static_cast<WORD>(civil.hour);
  time->wMinute = static_cast<WORD>(civil.minute);
  time->wSecond = static_cast<WORD>(civil.second);
  // The remainder by 10,000,000 keeps only the units within the current second, and dividing by
  // 10,000 leaves 0 to 999 milliseconds.
  const std::uint64_t milliseconds = now % (UnitsPerMillisecond * 1000) / UnitsPerMillisecond;
  time->wMilliseconds = static_cast<WORD>(milliseconds % 1000);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime) {
  // A null pointer or any field out of range fails before conversion. IsUtcDate checks the day
  // against its month and year.
  if (time == nullptr || fileTime == nullptr || time->wYear < 1601 || time->wYear > 30827 ||
      time->wMonth < 1 || time->wMonth > 12 || !IsUtcDate(time->wYear, time->wMonth, time->wDay) ||
      time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59 || time->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::uint64_t value = sim::FileTimeOf(time->wYear, time->wMonth, time->wDay, time->wHour,
                                        time->wMinute, time->wSecond, time->wMilliseconds);
  fileTime->dwLowDateTime = static_cast<DWORD>(value);
  fileTime->dwHighDateTime = static_cast<DWORD>(value >> 32);
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(sim::WorldMutex());
    sim::World& world = sim::TheWorld();
    ++world.sleepCount;
    // Every call is counted. Once the count passes the limit on a thread that is not a sim thread,
    // the run ends with RunawayExitCode and the clock does not advance.
    if (world.sleepCount > world.sleepLimit && !sim::OnSimThread())
      throw sim::ProgramExit{sim::RunawayExitCode};
    world.clock += milliseconds * UnitsPerMillisecond;
    hook = world.onSleep;
  }
  // The hook runs after the lock is released, so it can call back into the sim, for example
  // SetClock, without blocking on the mutex it would otherwise already hold.
  if (hook) hook();
}
