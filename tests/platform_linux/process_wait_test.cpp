// Process handles on the test's own children: waits, zombies, times, and
// what OpenProcess refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

#include "exit_code_sources.h"
#include "platform/console_services.h"
#include "platform/linux/clock.h"
#include "platform/linux/compat.h"
#include "platform/process_services.h"
#include "test_children.h"
#include "test_support.h"

namespace {

std::uint64_t Value(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::uint64_t WallClock() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME time;
  EXPECT_TRUE(SystemTimeToFileTime(&now, &time));
  return Value(time);
}

constexpr std::uint64_t second = 10000000;

HANDLE Open(pid_t pid) {
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
}

// The test's own time on the base the backend gives process times in.
std::uint64_t BootClockNow() {
  timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return BootClockToFileTime(static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                             static_cast<std::uint64_t>(now.tv_nsec));
}

std::uint64_t ExitTime(HANDLE process) {
  FILETIME times[4];
  EXPECT_TRUE(GetProcessTimes(process, &times[0], &times[1], &times[2], &times[3]));
  return Value(times[1]);
}

// Blocks until the child has died, without reaping it.
void AwaitDeath(pid_t child) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

volatile pid_t reapedChild = 0;

class ProcessWaits : public testing::Test {
 protected:
  void SetUp() override { ForceExitCodeSource(EXIT_CODE_SOURCE_AUTOMATIC); }
};

// Whichever source serves besides the stat file: the connector's own time
// of the exit, or none at all.
class DeathSeen : public EachExitCodeSource {};

// A parent that reaps late (here the test, once the wait has returned)
// must not hold the end back: the wait returns at the death with the code,
// and the exit time is the death's, not the reaping's.
TEST_P(DeathSeen, ProcessEndsAtItsDeathLongBeforeTheParentReaps) {
  const struct {
    Ending ending;
    DWORD exitCode;
  } cases[] = {{{9, 0}, 9}, {{0, 0}, 0}, {{0, SIGTERM}, 128 + SIGTERM}};
  for (const auto& end : cases) {
    SCOPED_TRACE(end.exitCode);
    ControlledChild child = StartControlledChild(end.ending);
    HANDLE process = Open(child.pid);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 20), WAIT_TIMEOUT) << "it still runs";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    std::atomic<DWORD> waited{WAIT_FAILED};
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      waited = WaitForSingleObject(process, INFINITE);
      returned = true;
    });
    const std::uint64_t released = BootClockNow();
    Release(&child);
    AwaitDeath(child.pid);
    const std::uint64_t giveUpAt = BootClockNow() + 60 * second;
    while (!returned && BootClockNow() < giveUpAt) usleep(1000);
    const std::uint64_t seenReturned = BootClockNow();
    const bool endedBeforeTheReaping = returned;
    if (!endedBeforeTheReaping) ReapChild(child.pid);  // so that the waiter can be joined
    waiter.join();
    ASSERT_TRUE(endedBeforeTheReaping);
    EXPECT_EQ(waited.load(), WAIT_OBJECT_0);
    // As the lost-close poll reads it: no longer running.
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, end.exitCode);
    const std::uint64_t exit = ExitTime(process);
    EXPECT_GE(exit, released);
    EXPECT_LE(exit, seenReturned);

    ReapChild(child.pid);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0) << "an ended process stays signalled";
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, end.exitCode);
    EXPECT_EQ(ExitTime(process), exit) << "the reaping does not move the end";
    EXPECT_TRUE(CloseHandle(process));
  }
}

INSTANTIATE_TEST_SUITE_P(EachSource, DeathSeen,
                         testing::Values(EXIT_CODE_SOURCE_PIDFD_INFO, EXIT_CODE_SOURCE_CONNECTOR,
                                         EXIT_CODE_SOURCE_NONE),
                         ExitCodeSourceTestName);

// Another user's zombie does not show us its code: it comes with the
// reaping (from the pidfd), and the exit time is still the death's. Staged
// by a reader that drops root for one uid while the process runs as another.
TEST_F(ProcessWaits, AZombieThatHidesItsCodeEndsAtItsReapingWithTheDeathTime) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the two users";
  if (ServingExitCodeSource() != EXIT_CODE_SOURCE_PIDFD_INFO)
    GTEST_SKIP() << "pidfds carry no exit codes here";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // Failures come back as the step that failed; nothing here may throw.
    close(report[0]);
    int gate[2];
    if (pipe(gate) != 0) _exit(10);
    const pid_t target = fork();
    if (target == 0) {
      close(gate[1]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      char byte;
      while (read(gate[0], &byte, 1) > 0) {
      }
      _exit(6);
    }
    close(gate[0]);
    if (setgid(65533) != 0 || setuid(65533) != 0) _exit(11);
    HANDLE process = Open(target);
    if (process == nullptr) _exit(12);
    const std::uint64_t released = BootClockNow();
    close(gate[1]);
    AwaitDeath(target);
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) _exit(13);
    if (WaitForSingleObject(process, 200) != WAIT_TIMEOUT) _exit(14);
    // The reaping comes in a signal handler while the wait blocks; no
    // thread is started after this fork.
    reapedChild = target;
    struct sigaction reap {};
    reap.sa_handler = [](int) { waitpid(reapedChild, nullptr, 0); };
    sigaction(SIGALRM, &reap, nullptr);
    const std::uint64_t beforeTheReaping = BootClockNow();
    ualarm(300000, 0);
    const DWORD waited = WaitForSingleObject(process, INFINITE);
    if (waited != WAIT_OBJECT_0) _exit(15);
    if (!GetExitCodeProcess(process, &code) || code != 6) _exit(16);
    const std::uint64_t exit = ExitTime(process);
    if (exit < released || exit > beforeTheReaping) _exit(17);
    _exit(CloseHandle(process) ? 0 : 18);
  }
  close(report[1]);
  close(report[0]);
  const int status = ReapChild(reader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}

TEST_F(ProcessWaits, TimesAreSaneWhileRunningAndAfterTheEnd) {
  std::uint64_t before = WallClock();
  ControlledChild child = StartControlledChild({0, 0}, 0.3);
  HANDLE process = Open(child.pid);
  ASSERT_NE(process, nullptr);
  FILETIME creation, exit, kernel, user;
  ASSERT_TRUE(GetProcessTimes(process, &creation, &exit, &kernel, &user));
  std::uint64_t now = WallClock();
  EXPECT_GE(Value(creation) + 2 * second, before);
  EXPECT_LE(Value(creation), now + 2 * second);
  EXPECT_EQ(Value(exit), 0u) << "still running";

  // Seen ended while a zombie, as a waiter sees it, the final CPU times
  // are still there to read; after the reaping they are kept.
  Release(&child);
  siginfo_t info;
  waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT);
  FILETIME zombie[4];
  ASSERT_TRUE(GetProcessTimes(process, &zombie[0], &zombie[1], &zombie[2], &zombie[3]));
  ReapChild(child.pid);
  ASSERT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  FILETIME ended[4];
  ASSERT_TRUE(GetProcessTimes(process, &ended[0], &ended[1], &ended[2], &ended[3]));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Value(ended[i]), Value(zombie[i])) << i;
  std::uint64_t after = WallClock();
  EXPECT_EQ(Value(ended[0]), Value(creation)) << "the creation time does not move";
  EXPECT_GT(Value(ended[1]), Value(ended[0]));
  EXPECT_LE(Value(ended[1]), after + 2 * second);
  EXPECT_GE(Value(ended[1]) + 2 * second, after);
  // It spent 0.3 s of processor time before it was released.
  EXPECT_GE(Value(ended[2]) + Value(ended[3]), second / 5);
  EXPECT_LE(Value(ended[2]) + Value(ended[3]), Value(ended[1]) - Value(ended[0]) + second / 10);
  EXPECT_TRUE(CloseHandle(process));
}

TEST(OpenProcess, RefusesWhatIsNoProcess) {
  ControlledChild child = StartControlledChild({0, 0});
  Release(&child);
  ReapChild(child.pid);
  EXPECT_EQ(Open(child.pid), nullptr) << "a process that is gone";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

void TakeCreation(const LISTED_PROCESS* process, void* context) {
  auto* wanted = static_cast<std::pair<DWORD, std::uint64_t>*>(context);
  if (process->ProcessID == wanted->first) wanted->second = Value(process->CreationTime);
}

// The creation time the scan's list gives the process; 0 when unlisted.
std::uint64_t ListedCreation(DWORD pid) {
  std::pair<DWORD, std::uint64_t> wanted{pid, 0};
  EXPECT_EQ(ListProcessTree(pid, TakeCreation, &wanted), static_cast<DWORD>(LIST_OK));
  return wanted.second;
}

std::uint64_t OpenedCreation(HANDLE process) {
  FILETIME times[4];
  EXPECT_TRUE(GetProcessTimes(process, &times[0], &times[1], &times[2], &times[3]));
  return Value(times[0]);
}

// The scan opens a process it has just met in its list and keeps it only
// when the handle's creation time is the listed one: if the listed process
// has ended and its PID gone to a new one in between, the times differ. So
// the two must agree to the unit for the same process, and a process
// started later (two clock ticks, so that /proc's start times differ) must
// not share the listed time.
TEST(OpenProcess, GivesTheCreationTimeTheListShowedForTheSameProcess) {
  ControlledChild child = StartControlledChild({0, 0});
  const DWORD pid = static_cast<DWORD>(child.pid);
  const std::uint64_t listed = ListedCreation(pid);
  ASSERT_NE(listed, 0u);
  HANDLE process = Open(child.pid);
  ASSERT_NE(process, nullptr) << "the process the list showed";
  EXPECT_EQ(OpenedCreation(process), listed);
  EXPECT_TRUE(CloseHandle(process));

  usleep(30000);
  ControlledChild later = StartControlledChild({0, 0});
  HANDLE laterProcess = Open(later.pid);
  ASSERT_NE(laterProcess, nullptr);
  EXPECT_GT(OpenedCreation(laterProcess), listed) << "a later process is told apart";
  EXPECT_EQ(OpenedCreation(laterProcess), ListedCreation(static_cast<DWORD>(later.pid)));
  EXPECT_TRUE(CloseHandle(laterProcess));
  Release(&later);
  ReapChild(later.pid);
  Release(&child);
  ReapChild(child.pid);
}

// The same with a real reuse: once the listed process has been reaped, a
// new process is made to take its PID (through the kernel's last PID, as
// root), at least two clock ticks later so that its start time differs.
// Its handle shows a creation time other than the listed one, which is
// what makes the scan let it go.
TEST(OpenProcess, TheNewHolderOfAReusedPidShowsAnotherCreationTime) {
  if (geteuid() != 0) GTEST_SKIP() << "setting the next PID needs root";
  ControlledChild first = StartControlledChild({0, 0});
  const DWORD pid = static_cast<DWORD>(first.pid);
  const std::uint64_t listed = ListedCreation(pid);
  ASSERT_NE(listed, 0u);
  Release(&first);
  ReapChild(first.pid);
  usleep(30000);

  // Other processes of the machine may take the PID first; try again then.
  ControlledChild second;
  for (int attempt = 0; attempt < 100 && second.pid != first.pid; ++attempt) {
    if (second.pid > 0) {
      Release(&second);
      ReapChild(second.pid);
    }
    FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
    ASSERT_NE(last, nullptr);
    std::fprintf(last, "%d", static_cast<int>(first.pid) - 1);
    std::fclose(last);
    second = StartControlledChild({0, 0});
  }
  ASSERT_EQ(second.pid, first.pid) << "the PID was not reused";
  HANDLE process = Open(second.pid);
  ASSERT_NE(process, nullptr);
  EXPECT_NE(OpenedCreation(process), listed) << "not the process the list showed";
  EXPECT_EQ(OpenedCreation(process), ListedCreation(pid)) << "the new holder, once listed";
  EXPECT_TRUE(CloseHandle(process));
  Release(&second);
  ReapChild(second.pid);
}

std::uint64_t MonotonicNow() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * second +
         static_cast<std::uint64_t>(now.tv_nsec) / 100u;
}

// A step of the wall clock while a process runs, either way, leaves its
// elapsed time as the test measured it: creation and exit share one base.
TEST(ProcessTimes, AClockStepDuringTheRunLeavesTheElapsedTimeRight) {
  constexpr std::int64_t hour = 3600ll * 1000000000ll;
  for (std::int64_t step : {-hour, hour}) {
    SCOPED_TRACE(step);
    const std::uint64_t before = MonotonicNow();
    ControlledChild child = StartControlledChild({0, 0});
    HANDLE process = Open(child.pid);
    ASSERT_NE(process, nullptr);
    FILETIME creation, exit, kernel, user;
    ASSERT_TRUE(GetProcessTimes(process, &creation, &exit, &kernel, &user));
    const std::uint64_t wallBefore = WallClock();
    StepWallClockForTests(step);
    const std::int64_t stepped = static_cast<std::int64_t>(WallClock() - wallBefore);
    Release(&child);
    ASSERT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    const std::uint64_t after = MonotonicNow();
    ASSERT_TRUE(GetProcessTimes(process, &creation, &exit, &kernel, &user));
    StepWallClockForTests(-step);
    ReapChild(child.pid);
    EXPECT_TRUE(CloseHandle(process));

    EXPECT_LT(std::llabs(stepped * 100 - step), 1000000000ll) << "the backend's wall clock stepped";
    ASSERT_GE(Value(exit), Value(creation));
    // The creation time counts whole clock ticks of 10 ms.
    EXPECT_LE(Value(exit) - Value(creation), after - before + 2 * 100000u);
  }
}

}  // namespace
