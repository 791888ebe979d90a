// A record ends when its process dies, also while the parent has not reaped
// it: the exit code and the exit time are the death's, seen at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/clock.h"
#include "tests/support/real_process.h"
#include "tracking/exit_watch.h"
#include "tracking/process_table.h"
#include "tracking/tree_scan.h"

namespace {

// The test's own time on the base the records' times are given in.
std::uint64_t BootClockNow() {
  timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return BootClockToFileTime(static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                             static_cast<std::uint64_t>(now.tv_nsec));
}

void ResetTable() {
  ResetRecordTable();
  RecordCount = 0;
}

DWORD Find(pid_t pid) {
  for (DWORD i = 0; i < RecordCount; ++i)
    if (DataArray[i].ProcessID == static_cast<DWORD>(pid)) return i;
  return NoFreeRecord;
}

bool Ended(DWORD index) { return ReadRecord(index).HandleClosed == 1; }

// Blocks until the child has died, without reaping it.
void AwaitDeath(pid_t child) {
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

// The test is the parent here, and reaps only once the record has ended,
// which it does with the death's code and time.
TEST(ProcessEnd, RecordEndsAtTheDeathWhileTheParentReapsLate) {
  ResetTable();
  int input = -1;
  const pid_t child = StartProgram({TOLVANE_WORKER, "eof", "7"}, &input);
  ASSERT_GT(child, 0);
  ASSERT_EQ(GetProcessList(static_cast<DWORD>(getpid())), 1);
  const DWORD index = Find(child);
  ASSERT_NE(index, NoFreeRecord);
  ASSERT_EQ(ReadRecord(index).HandleOpen, 1u);

  const std::uint64_t released = BootClockNow();
  close(input);
  AwaitDeath(child);
  ASSERT_TRUE(WaitUntil([&] { return Ended(index); })) << "the record waits for the reaping";
  const std::uint64_t seenEnded = BootClockNow();
  const ProcessData record = ReadRecord(index);
  EXPECT_EQ(ProcessState(child), 'Z') << "not reaped yet";
  EXPECT_EQ(record.HandleClosed, 1u);
  EXPECT_EQ(record.ExitCode, 7u);
  EXPECT_GE(FileTimeValue(record.tEnd), released);
  EXPECT_LE(FileTimeValue(record.tEnd), seenEnded);
  EXPECT_GT(FileTimeValue(record.tEnd), FileTimeValue(record.tStart));

  EXPECT_EQ(WaitExitCode(child), 7);
  EXPECT_EQ(FileTimeValue(ReadRecord(index).tEnd), FileTimeValue(record.tEnd));
}

// A zombie whose waiter has not reported yet is marked by the lost-close
// poll, as any ended process is. The watched state is staged by hand,
// without a waiter, so that the poll comes first.
TEST(ProcessEnd, LostClosePollMarksAZombie) {
  ResetTable();
  int input = -1;
  const pid_t child = StartProgram({TOLVANE_WORKER, "eof", "4"}, &input);
  ASSERT_GT(child, 0);
  RecordCount = 1;
  ProcessData& record = DataArray[0];
  record.ProcessID = static_cast<DWORD>(child);
  record.Handle =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child));
  ASSERT_NE(record.Handle, nullptr);
  record.HandleOpen = 1;
  CheckLostClose();
  EXPECT_EQ(ReadRecord(0).LostClose, 0u) << "it runs";

  close(input);
  AwaitDeath(child);
  CheckLostClose();
  EXPECT_EQ(ProcessState(child), 'Z');
  EXPECT_EQ(ReadRecord(0).LostClose, 1u);
  EXPECT_EQ(ReadRecord(0).EndExitCode, 4u);
  EXPECT_TRUE(CloseHandle(record.Handle));
  EXPECT_EQ(WaitExitCode(child), 4);
  ResetTable();
}

// A parent that never reaps: its child's record ends at the death all the
// same, while the parent's own record goes on until the test ends it.
TEST(ProcessEnd, RecordEndsAtTheDeathUnderAParentThatNeverReaps) {
  ResetTable();
  int input = -1;
  const pid_t parent = StartProgram({TOLVANE_WORKER, "noreap", "5"}, &input);
  ASSERT_GT(parent, 0);
  pid_t child = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string children = ReadText("/proc/" + std::to_string(parent) + "/task/" +
                                          std::to_string(parent) + "/children");
    child = static_cast<pid_t>(std::atoi(children.c_str()));
    return child > 0;
  }));
  ASSERT_EQ(GetProcessList(static_cast<DWORD>(getpid())), 1);
  const DWORD parentIndex = Find(parent);
  const DWORD index = Find(child);
  ASSERT_NE(parentIndex, NoFreeRecord);
  ASSERT_NE(index, NoFreeRecord);

  const std::uint64_t released = BootClockNow();
  close(input);
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(child) == 'Z'; }));
  ASSERT_TRUE(WaitUntil([&] { return Ended(index); }));
  const std::uint64_t seenEnded = BootClockNow();
  const ProcessData record = ReadRecord(index);
  EXPECT_EQ(ProcessState(child), 'Z') << "its parent never reaps it";
  EXPECT_EQ(record.ExitCode, 5u);
  EXPECT_GE(FileTimeValue(record.tEnd), released);
  EXPECT_LE(FileTimeValue(record.tEnd), seenEnded);
  EXPECT_EQ(ReadRecord(parentIndex).HandleOpen, 1u) << "the parent runs on";
  EXPECT_EQ(FileTimeValue(ReadRecord(parentIndex).tEnd), 0u);

  kill(parent, SIGKILL);
  EXPECT_EQ(WaitExitCode(parent), 128 + SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return Ended(parentIndex); }));
  EXPECT_EQ(ReadRecord(parentIndex).ExitCode, 128u + SIGKILL);
  EXPECT_EQ(FileTimeValue(ReadRecord(index).tEnd), FileTimeValue(record.tEnd));
}

}  // namespace
