// CreateThread and ExitThread over POSIX threads.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "platform/linux/threads.h"
#include "platform/process_services.h"

namespace {

// Shared between a test and its thread: open releases the thread, runs counts the routine's passes
// past ExitThread's call site, and stackSize is the stack the thread found itself running on.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> runs{0};
  std::atomic<std::size_t> stackSize{0};
};

DWORD WINAPI WaitAtGate(LPVOID argument) {
  Gate* gate = static_cast<Gate*>(argument);
  pthread_attr_t attributes;
  // The thread reads its actual stack size from its own attributes, so the test checks what
  // CreateThread gave it rather than what was asked.
  pthread_getattr_np(pthread_self(), &attributes);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  gate->stackSize = size;
  while (!gate->open) {
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  ++gate->runs;
  // ExitThread ends the thread here, so runs staying at 1 and the return value never being
  // produced show that it did not return.
  ExitThread(0);
  ++gate->runs;  // never reached
  return 1;
}

TEST(Threads, RunTheRoutineWithItsArgumentUntilExitThread) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The gate is still closed, so a 20 ms wait must time out.
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  gate.open = true;
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(gate.runs.load(), 1);
  // 8 MiB is used here as the limit below which a stack counts as chosen rather than the default.
  EXPECT_LT(gate.stackSize.load(), 8u << 20) << "not the default stack";
  EXPECT_EQ(gate.stackSize.load(), ThreadStackSize(0)) << "the stack chosen for it";
  EXPECT_TRUE(CloseHandle(thread));
}

// Where the system refuses a 64 KiB stack (pages of 16 or 64 KiB raise its
// minimum), the smallest one it accepts, in whole pages.
TEST(Threads, StackIsTheRequestOrTheSmallestTheSystemAccepts) {
  constexpr std::size_t kib = 1024;
  const struct {
    std::size_t requested, floor, page, systemMinimum, chosen;
  } cases[] = {
      {64 * kib, 64 * kib, 4 * kib, 16 * kib, 64 * kib},        // 4 KiB pages
      {0, 64 * kib, 4 * kib, 16 * kib, 64 * kib},               // the floor
      {200 * kib + 1, 64 * kib, 4 * kib, 16 * kib, 204 * kib},  // rounded up to a page
      {64 * kib, 64 * kib, 64 * kib, 128 * kib, 128 * kib},     // 64 KiB pages
      {64 * kib, 64 * kib, 16 * kib, 131 * kib, 144 * kib},     // a minimum between pages
      {64 * kib, 64 * kib, 64 * kib, 64 * kib + 1, 128 * kib},
  };
  for (const auto& c : cases) {
    // Failures are labelled with the case's system minimum.
    SCOPED_TRACE(c.systemMinimum);
    EXPECT_EQ(ChooseStackSize(c.requested, c.floor, c.page, c.systemMinimum), c.chosen);
  }
  // This machine's choice is one the system takes.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // pthread_attr_setstacksize returns 0 only for a size the system accepts.
  EXPECT_EQ(pthread_attr_setstacksize(&attributes, ThreadStackSize(WAITER_STACK_SIZE)), 0);
  pthread_attr_destroy(&attributes);
}

TEST(Threads, CloseWhileRunningLeavesTheThreadToFinish) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, WAITER_STACK_SIZE, WaitAtGate, &gate,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  // Closing the handle before the gate opens checks that the thread is not stopped with it.
  EXPECT_TRUE(CloseHandle(thread));
  gate.open = true;
  // Polls in 1 ms steps, about 20 s at most, since the closed handle can no longer be waited on.
  for (int i = 0; i < 20000 && gate.runs.load() == 0; ++i) {
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  EXPECT_EQ(gate.runs.load(), 1);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED) << "the handle is gone";
}

}  // namespace
