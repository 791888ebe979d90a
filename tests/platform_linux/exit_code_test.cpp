// Exit codes of processes that are not the test's children, through each
// source the machine offers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "exit_code_sources.h"
#include "platform/linux/compat.h"
#include "platform/process_services.h"
#include "test_children.h"
#include "test_support.h"

namespace {

// ExitCase pairs one way for the grandchild to end with the code GetExitCodeProcess must report
// for it; for example {0, SIGTERM} expects 128 + 15 = 143, and {255, 0} expects 255.
struct ExitCase {
  const char* name;
  Ending ending;
  DWORD exitCode;
};

// A death by signal N reads as 128+N, as shells report it.
const ExitCase exitCases[] = {
    {"Zero", {0, 0}, 0},
    {"Seven", {7, 0}, 7},
    {"Largest", {255, 0}, 255},
    {"Terminated", {0, SIGTERM}, 128 + SIGTERM},
    {"Killed", {0, SIGKILL}, 128 + SIGKILL},
};

// Each instance runs under one exit code source, taken from the parameter list given to
// INSTANTIATE_TEST_SUITE_P below.
class ExitCodes : public EachExitCodeSource {};

TEST_P(ExitCodes, AreRightForAGrandchildItsParentReaps) {
  for (const ExitCase& exit : exitCases) {
    ControlledGrandchild run = StartControlledGrandchild(exit.ending);
    // The handle is opened while the grandchild is still held, so the first read must give
    // STILL_ACTIVE; its parent is run.middle, not the test, so the test cannot reap it itself.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE,
                                 static_cast<DWORD>(run.grandchild.pid));
    ASSERT_NE(process, nullptr) << exit.name;
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, STILL_ACTIVE) << exit.name;
    // Release lets the grandchild end as exit.ending says, and its own parent reaps it, so the
    // test learns of the end only through the handle.
    Release(&run.grandchild);
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0) << exit.name;
    EXPECT_TRUE(GetExitCodeProcess(process, &code)) << exit.name;
    EXPECT_EQ(code, exit.exitCode) << exit.name;
    // The end signal is the signal number for a killed process and 0 for a normal exit: "Seven"
    // expects 0 and "Killed" expects SIGKILL.
    EXPECT_EQ(GetProcessEndSignal(process), static_cast<DWORD>(exit.ending.signal)) << exit.name;
    EXPECT_TRUE(CloseHandle(process));
    // The middle process is the test's own child and is reaped on each round, so that no zombie is
    // left behind for the next case.
    ReapChild(run.middle);
  }
}

// Only the two sources that can supply a non-child's code are listed; the case with no source is
// checked on its own below.
INSTANTIATE_TEST_SUITE_P(EachSource, ExitCodes,
                         testing::Values(EXIT_CODE_SOURCE_PIDFD_INFO, EXIT_CODE_SOURCE_CONNECTOR),
                         ExitCodeSourceTestName);

TEST(ExitCodesWithoutSource, TheWaitEndsAndTheCodeIsNotClaimed) {
  // The forced source applies to the whole process, which is why the last step sets automatic
  // selection back.
  ForceExitCodeSource(EXIT_CODE_SOURCE_NONE);
  ControlledGrandchild run = StartControlledGrandchild({3, 0});
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE,
                               static_cast<DWORD>(run.grandchild.pid));
  ASSERT_NE(process, nullptr);
  Release(&run.grandchild);
  // Reaped before anyone looked: its stat file cannot tell the code either.
  ReapChild(run.middle);
  EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  DWORD code = 12345;
  // With no source, the call fails and leaves ERROR_ACCESS_DENIED instead of reporting a code it
  // cannot know.
  EXPECT_FALSE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(process));
  ForceExitCodeSource(EXIT_CODE_SOURCE_AUTOMATIC);
}

}  // namespace
