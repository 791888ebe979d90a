// The worker's roles on Linux, for the tests that watch real processes:
//   exit <ms> <code>          sleeps, then exits with code
//   hold <name> <code>        waits until the test lets it go (below), then
//                             exits with code
//   busy <ms> <code> <name>   uses ms of CPU, waits until let go, then exits
//                             with code
//   signal <name> <signal>    waits until let go, then dies by the signal
//   tree <name> <code>        starts "busy 300 3 <name>.busy" and
//                             "signal <name>.signal 15" as its children,
//                             reaps them, waits until let go, then exits with
//                             code
//   eof <code>                reads its input to the end, then exits with code
//   noreap <code>             starts "eof <code>" on the same input, then lives
//                             until it is killed, never reaping that child
//   leader                    named "leader", starts a thread named "worker"
//                             and ends its own thread; the worker ends the
//                             process with code 5 100 ms later
// and, for the reliability runs, named, brief and churn
// (roles_linux_reliability.cpp).
// Waiting until let go: creates <name>.ready (in its working directory when
// the name is relative), then waits until <name>.go exists. It gives up
// after 10 minutes (code 94), or when <name>.ready is removed with its
// folder (code 95), so that a failed test leaves nothing running.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/worker/roles.h"
#include "tests/worker/roles_linux_reliability.h"

extern char** environ;

namespace {

void SleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void WaitUntilLetGo(const std::string& name) {
  if (FILE* ready = std::fopen((name + ".ready").c_str(), "w")) std::fclose(ready);
  for (int i = 0; i < 60000; ++i) {
    if (Exists(name + ".go")) return;
    if (!Exists(name + ".ready")) std::exit(95);
    SleepMs(10);
  }
  std::exit(94);
}

pid_t Spawn(const char* self, const char* mode, const std::string& a, const std::string& b,
            const std::string& c) {
  char* argv[] = {const_cast<char*>(self),      const_cast<char*>(mode),
                  const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()),
                  const_cast<char*>(c.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) std::exit(90);
  return pid;
}

int Exit(int argc, char** argv) {
  if (argc < 3) return 91;
  SleepMs(std::strtol(argv[2], nullptr, 10));
  return argc > 3 ? std::atoi(argv[3]) : 0;
}

int Hold(int argc, char** argv) {
  if (argc < 3) return 91;
  WaitUntilLetGo(argv[2]);
  return argc > 3 ? std::atoi(argv[3]) : 0;
}

int DieBySignal(int argc, char** argv) {
  if (argc < 3) return 91;
  WaitUntilLetGo(argv[2]);
  const int number = argc > 3 ? std::atoi(argv[3]) : 0;
  signal(number, SIG_DFL);
  raise(number);
  return 92;
}

int Busy(int argc, char** argv) {
  if (argc < 5) return UnknownRoleCode;
  const long ms = std::strtol(argv[2], nullptr, 10);
  timespec used;
  do {
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  } while (used.tv_sec * 1000L + used.tv_nsec / 1000000L < ms);
  WaitUntilLetGo(argv[4]);
  return std::atoi(argv[3]);
}

int ReadToEnd(int argc, char** argv) {
  if (argc < 3) return 91;
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  return std::atoi(argv[2]);
}

int NeverReap(int argc, char** argv) {
  if (argc < 3) return 91;
  Spawn(argv[0], "eof", argv[2], "", "");
  for (;;) pause();
}

int Tree(int argc, char** argv) {
  if (argc < 3) return 91;
  const std::string first = argv[2];
  pid_t a = Spawn(argv[0], "busy", "300", "3", first + ".busy");
  pid_t b = Spawn(argv[0], "signal", first + ".signal", "15", "");
  int status = 0;
  waitpid(a, &status, 0);
  waitpid(b, &status, 0);
  WaitUntilLetGo(first);
  return argc > 3 ? std::atoi(argv[3]) : 0;
}

void* EndProcessLater(void*) {
  prctl(PR_SET_NAME, "worker");
  timespec pause{0, 100000000};
  nanosleep(&pause, nullptr);
  _exit(5);
}

int LeaderEndsFirst(int, char**) {
  prctl(PR_SET_NAME, "leader");
  pthread_t worker;
  if (pthread_create(&worker, nullptr, EndProcessLater, nullptr) != 0) return 90;
  // The thread alone ends; the process lives on in its worker.
  syscall(SYS_exit, 0);
  return 0;
}

}  // namespace

const WorkerRole WorkerRoles[] = {
    {"exit", Exit},
    {"hold", Hold},
    {"busy", Busy},
    {"signal", DieBySignal},
    {"tree", Tree},
    {"eof", ReadToEnd},
    {"noreap", NeverReap},
    {"named", RunNamed},
    {"brief", RunBrief},
    {"churn", RunChurn},
    {"leader", LeaderEndsFirst},
};
const std::size_t WorkerRoleCount = sizeof(WorkerRoles) / sizeof(WorkerRoles[0]);
