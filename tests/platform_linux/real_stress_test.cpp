// Hundreds of short-lived processes started and ended while scans, polls
// and waiters run: under the sanitizers, no race, no leak, and every record
// ends with its process's own exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/compat.h"
#include "platform/linux/process_pass.h"
#include "tests/support/real_process.h"
#include "tracking/exit_watch.h"
#include "tracking/process_table.h"
#include "tracking/tree_scan.h"

namespace {

TEST(Stress, ShortLivedProcessesUnderScansPollsAndWaiters) {
  // The program chooses its exit code source at start-up, before any thread
  // runs. Left to the first waiter here, the choice's short child could be
  // reaped by the starter below first, and the choice go wrong.
  SelectExitCodeSource();
  ResetRecordTable();
  RecordCount = 0;
  // The scans keep the files of the processes they meet between scans;
  // they are the backend's until its end, which closes them all.
  ReleaseKeptProcessFiles();
  const int descriptorsBefore = OpenDescriptorCount();
  const std::string descriptorListBefore = OpenDescriptors();
  constexpr int Processes = 300;

  std::mutex lock;
  std::map<DWORD, int> expected;  // PID -> exit code; a reused PID is dropped
  std::map<DWORD, int> seen;
  std::atomic<bool> starting{true};

  std::thread starter([&] {
    for (int i = 0; i < Processes; ++i) {
      const int code = i % 200;
      const std::string life = std::to_string(20 + (i * 7) % 100);
      pid_t pid = StartProgram({TOLVANE_WORKER, "exit", life, std::to_string(code)});
      {
        std::lock_guard<std::mutex> guard(lock);
        if (++seen[static_cast<DWORD>(pid)] > 1)
          expected.erase(static_cast<DWORD>(pid));
        else
          expected[static_cast<DWORD>(pid)] = code;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      if (i % 4 == 3) {
        // Reap a few at a time, as a shell would.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
      }
    }
    starting = false;
  });

  const DWORD self = static_cast<DWORD>(getpid());
  while (starting) {
    GetProcessList(self);
    CheckLostClose();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  starter.join();
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  GetProcessList(self);
  CheckLostClose();

  ASSERT_TRUE(WaitUntil([] {
    for (DWORD i = 0; i < RecordCount; ++i)
      if (ReadRecord(i).HandleOpen == 1) return false;
    return true;
  }));
  int checked = 0;
  for (DWORD i = 0; i < RecordCount; ++i) {
    const ProcessData record = ReadRecord(i);
    auto it = expected.find(record.ProcessID);
    if (it == expected.end() || record.Handle == nullptr) continue;
    EXPECT_EQ(record.HandleClosed, 1u) << record.ProcessID;
    EXPECT_EQ(static_cast<int>(record.ExitCode), it->second) << record.ProcessID;
    if (record.LostClose) {
      EXPECT_EQ(static_cast<int>(record.EndExitCode), it->second);
    }
    ++checked;
  }
  // Scans are slow under the sanitizers and the machine may be loaded, so
  // how many processes a scan meets varies; some always are.
  EXPECT_GE(checked, 10);
  ReleaseKeptProcessFiles();
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore) << "a handle was left open; before:\n"
                                                      << descriptorListBefore << "after:\n"
                                                      << OpenDescriptors();
}

}  // namespace
