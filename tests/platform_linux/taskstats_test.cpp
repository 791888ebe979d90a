// The taskstats listener against real short-lived processes: every one is
// named, with its parent and status, though gone before /proc is read.
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/taskstats.h"
#include "tests/support/real_process.h"

extern char** environ;

// The test of a process whose threads outlive its main thread starts a
// thread in a forked child of this threaded binary, which ThreadSanitizer
// refuses by default; the child only sleeps and exits.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace {

// Never destroyed: the listener goes on storing exits while the binary's
// static objects are torn down.
std::mutex& exitsLock = *new std::mutex;
std::vector<TaskExit>& exits = *new std::vector<TaskExit>;

void StoreExit(const TaskExit& exit) {
  std::lock_guard<std::mutex> hold(exitsLock);
  exits.push_back(exit);
}

std::vector<TaskExit> ExitsSoFar() {
  std::lock_guard<std::mutex> hold(exitsLock);
  return exits;
}

// Polls until done holds for the exits stored; the deadline only keeps a
// lost notification from hanging the suite.
bool AwaitExits(const std::function<bool(const std::vector<TaskExit>&)>& done) {
  for (int waited = 0; waited < 6000; ++waited) {
    if (done(ExitsSoFar())) return true;
    timespec pause{0, 10000000};
    nanosleep(&pause, nullptr);
  }
  return done(ExitsSoFar());
}

const TaskExit* FindExit(const std::vector<TaskExit>& stored, pid_t pid) {
  for (const TaskExit& exit : stored)
    if (exit.pid == static_cast<DWORD>(pid)) return &exit;
  return nullptr;
}

pid_t StartShell(const char* script) {
  char name[] = "sh";
  char option[] = "-c";
  std::string text = script;
  char* arguments[] = {name, option, text.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, arguments, environ) != 0) return -1;
  return pid;
}

int Reap(pid_t pid) {
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The listener runs from the first test on; each test looks only at the
// exits that follow its own start, so that a reused PID cannot mislead it.
void StartListenerOrSkip() {
  if (geteuid() != 0) GTEST_SKIP() << "taskstats registration needs root";
  ASSERT_TRUE(StartTaskstatsListener(StoreExit));
  std::lock_guard<std::mutex> hold(exitsLock);
  exits.clear();
}

TEST(TaskstatsListener, NamesEveryShortProcessWithItsParentAndStatus) {
  StartListenerOrSkip();
  if (IsSkipped() || HasFatalFailure()) return;
  pid_t shell = StartShell("i=0; while [ $i -lt 200 ]; do /bin/true; i=$((i + 1)); done");
  ASSERT_GT(shell, 0);
  pid_t seven = StartShell("exit 7");
  ASSERT_GT(seven, 0);
  EXPECT_EQ(Reap(shell), 0);
  EXPECT_EQ(Reap(seven), 7 << 8);

  auto childrenOfShell = [shell](const std::vector<TaskExit>& stored) {
    std::vector<TaskExit> children;
    for (const TaskExit& exit : stored)
      if (exit.parentPid == static_cast<DWORD>(shell)) children.push_back(exit);
    return children;
  };
  bool arrived = AwaitExits([&](const std::vector<TaskExit>& stored) {
    return childrenOfShell(stored).size() >= 200 && FindExit(stored, shell) != nullptr &&
           FindExit(stored, seven) != nullptr;
  });
  EXPECT_TRUE(arrived) << TaskstatsEventsLost() << " notifications lost";

  std::vector<TaskExit> stored = ExitsSoFar();
  std::vector<TaskExit> children = childrenOfShell(stored);
  EXPECT_EQ(children.size(), 200u);
  std::set<DWORD> pids;
  for (const TaskExit& child : children) {
    EXPECT_STREQ(child.command, "true");
    EXPECT_EQ(child.status, 0) << child.pid;
    pids.insert(child.pid);
  }
  EXPECT_EQ(pids.size(), children.size()) << "one exit per process";

  const TaskExit* shellExit = FindExit(stored, shell);
  ASSERT_NE(shellExit, nullptr);
  EXPECT_STREQ(shellExit->command, "sh");
  EXPECT_EQ(shellExit->parentPid, static_cast<DWORD>(getpid()));
  EXPECT_EQ(shellExit->status, 0);

  const TaskExit* sevenExit = FindExit(stored, seven);
  ASSERT_NE(sevenExit, nullptr);
  EXPECT_STREQ(sevenExit->command, "sh");
  EXPECT_EQ(sevenExit->parentPid, static_cast<DWORD>(getpid()));
  EXPECT_EQ(sevenExit->status, 7 << 8);
}

// Taskstats marks a process's last task from version 12 on, which every
// kernel from 6.1 has; older kernels report threads as they go.
bool KernelMarksLastTask() {
  utsname system;
  int major = 0, minor = 0;
  return uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
         (major > 6 || (major == 6 && minor >= 1));
}

// A program whose main thread returned first ends with its last thread:
// reported once, then, under the main thread's PID and name.
TEST(TaskstatsListener, ReportsAProcessOnceWhenItsLastThreadEnds) {
  StartListenerOrSkip();
  if (IsSkipped() || HasFatalFailure()) return;
  if (!KernelMarksLastTask()) GTEST_SKIP() << "this kernel does not mark a process's last task";
  // The worker's "leader" role: named "leader", it starts a thread named
  // "worker" and ends its own; the worker ends the process with 5 later.
  // A program of its own, not a fork of this threaded test: a fork's child
  // may inherit a lock another thread held, and the sanitizers' allocators
  // have such locks.
  const pid_t child = StartProgram({TOLVANE_WORKER, "leader"});
  ASSERT_GT(child, 0);
  EXPECT_EQ(Reap(child), 5 << 8);
  ASSERT_TRUE(AwaitExits([child](const std::vector<TaskExit>& stored) {
    return FindExit(stored, child) != nullptr;
  })) << TaskstatsEventsLost()
      << " notifications lost";

  std::vector<TaskExit> stored = ExitsSoFar();
  int reported = 0;
  for (const TaskExit& exit : stored) {
    if (exit.pid == static_cast<DWORD>(child)) ++reported;
    if (exit.parentPid == static_cast<DWORD>(getpid())) {
      EXPECT_STRNE(exit.command, "worker") << "a thread was reported as a process";
    }
  }
  EXPECT_EQ(reported, 1);
  const TaskExit* ended = FindExit(stored, child);
  EXPECT_STREQ(ended->command, "leader");
  EXPECT_EQ(ended->parentPid, static_cast<DWORD>(getpid()));
  EXPECT_EQ(ended->status, 5 << 8);
  EXPECT_GE(ended->elapsedMicroseconds, 100000u) << "the process's time, not the last thread's";
}

}  // namespace
