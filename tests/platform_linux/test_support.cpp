/*
 * Helpers for the Linux backend's tests, built on real processes and descriptors. The UTF
 * conversions make a first call without a buffer to size the result, then convert into it. The
 * probe is forked with its standard output on a pipe and its input on a pseudo-terminal or a pipe,
 * and StopProbe kills it and closes whatever StartProbe opened. Controlled children block reading
 * a gate pipe whose only write end the test holds; closing that end with Release lets them end as
 * told, so the test chooses the moment each one exits.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/utf8.h"

std::u16string Wide(const std::string& text) {
  // The size from the counting call gets one extra unit, which pop_back removes once the text is
  // converted.
  std::u16string wide(Utf8ToUtf16(text.c_str(), nullptr, 0) + 1, u'\0');
  Utf8ToUtf16(text.c_str(), wide.data(), wide.size());
  wide.pop_back();
  return wide;
}

std::string Narrow(const std::u16string& text) {
  std::string narrow(Utf16ToUtf8(text.c_str(), nullptr, 0) + 1, '\0');
  Utf16ToUtf8(text.c_str(), narrow.data(), narrow.size());
  narrow.pop_back();
  return narrow;
}

int CountOpenDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  int count = 0;
  while (const dirent* entry = readdir(folder))
    if (entry->d_name[0] != '.') ++count;
  closedir(folder);
  return count - 1;  // the listing's own descriptor
}

TemporaryFolder::TemporaryFolder() {
  char pattern[] = "/tmp/tolvane-backend-XXXXXX";
  path = mkdtemp(pattern);
}

TemporaryFolder::~TemporaryFolder() {
  std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) std::abort();
}

int ReapChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

void EndChild(pid_t child) {
  kill(child, SIGKILL);
  ReapChild(child);
}

std::string ReadLine(int descriptor) {
  std::string line;
  for (;;) {
    pollfd ready{descriptor, POLLIN, 0};
    // Waits at most 20000 ms for each byte, so a silent descriptor gives "" instead of hanging; a
    // partial line is dropped.
    if (poll(&ready, 1, 20000) <= 0) return "";
    char byte;
    if (read(descriptor, &byte, 1) != 1) return "";
    if (byte == '\n') return line;
    line += byte;
  }
}

ProbeRun StartProbe(const std::string& mode, bool viaPipe) {
  ProbeRun run;
  int output[2], input[2] = {-1, -1};
  if (pipe2(output, O_CLOEXEC) != 0) std::abort();
  std::string slaveName;
  if (viaPipe) {
    if (pipe2(input, O_CLOEXEC) != 0) std::abort();
    run.keys = input[1];
  } else {
    // The test opens the master and a slave with O_NOCTTY, so neither becomes this process's
    // controlling terminal.
    run.keys = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(run.keys);
    unlockpt(run.keys);
    slaveName = ptsname(run.keys);
    run.terminal = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The modes are read from the slave kept by the test before the fork, so they are the
    // terminal's state before the probe runs.
    tcgetattr(run.terminal, &run.found);
  }
  const char* program = PROBE_PATH;
  run.pid = fork();
  if (run.pid == 0) {
    // A session of its own, whose controlling terminal is the pty.
    setsid();
    // After setsid the child has no controlling terminal, and opening the slave without O_NOCTTY
    // makes the pty its controlling terminal.
    int in = viaPipe ? input[0] : open(slaveName.c_str(), O_RDWR);
    dup2(in, 0);
    dup2(output[1], 1);
    execl(program, program, mode.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails; 127 marks a program that could not be run.
    _exit(127);
  }
  // Without closing the parent's copy of the write end, reads of the probe's output would never
  // see end of file after the probe exits.
  close(output[1]);
  if (viaPipe) close(input[0]);
  run.output = output[0];
  return run;
}

void StopProbe(ProbeRun* run) {
  if (run->pid > 0) EndChild(run->pid);
  for (int descriptor : {run->keys, run->terminal, run->output})
    if (descriptor >= 0) close(descriptor);
  *run = ProbeRun{};
}

#include <signal.h>
#include <time.h>

#include "test_children.h"

namespace {

[[noreturn]] void WaitThenEnd(int release, Ending ending, double cpuSeconds) {
  if (cpuSeconds > 0) {
    timespec used{};
    // Spins until the process's own processor time reaches cpuSeconds; for example 0.5 loops until
    // tv_sec + tv_nsec/1e9 is at least 0.5.
    do clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    while (static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9 < cpuSeconds);
  }
  char byte;
  // Bytes written are discarded; only end of file, when every write end is closed, moves on.
  while (read(release, &byte, 1) > 0) {
  }
  if (ending.signal != 0) {
    // The default disposition is restored first, so that a signal the process inherited as ignored
    // or handled still ends it; if it does not, _exit follows.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(ending.signal, &fallback, nullptr);
    kill(getpid(), ending.signal);
  }
  _exit(ending.exitCode);
}

}  // namespace

ControlledChild StartControlledChild(Ending ending, double cpuSeconds) {
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) std::abort();
  ControlledChild child;
  child.pid = fork();
  if (child.pid == 0) {
    // The child must close its inherited write end, or its own copy would keep the pipe open and
    // the read would never see end of file.
    close(gate[1]);
    WaitThenEnd(gate[0], ending, cpuSeconds);
  }
  close(gate[0]);
  child.release = gate[1];
  return child;
}

ControlledGrandchild StartControlledGrandchild(Ending ending) {
  int gate[2], report[2];
  if (pipe2(gate, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) std::abort();
  ControlledGrandchild run;
  run.middle = fork();
  if (run.middle == 0) {
    close(gate[1]);
    close(report[0]);
    pid_t grandchild = fork();
    if (grandchild == 0) WaitThenEnd(gate[0], ending, 0);
    close(gate[0]);
    // The middle process reports the grandchild's PID, because the test cannot learn it from fork.
    if (write(report[1], &grandchild, sizeof grandchild) != sizeof grandchild) _exit(1);
    int status;
    while (waitpid(grandchild, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(gate[0]);
  close(report[1]);
  pid_t grandchild = -1;
  // Blocks until the middle process has forked the grandchild and written its PID.
  if (read(report[0], &grandchild, sizeof grandchild) != sizeof grandchild) std::abort();
  close(report[0]);
  run.grandchild.pid = grandchild;
  run.grandchild.release = gate[1];
  return run;
}

void Release(ControlledChild* child) {
  // Setting -1 after closing makes a second Release do nothing instead of closing a reused
  // descriptor.
  if (child->release >= 0) close(child->release);
  child->release = -1;
}
