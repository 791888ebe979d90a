/*
 * Provides the roles a copy of the test executable plays when a test starts it, chosen by
 * RunChildRole from argv[1]. Each role reaches its test only through named events and a semaphore.
 * It opens them by name and never creates them, so the test must make them first. Every wait is
 * bounded by OrphanLimit. Exit codes 200 and 202 mark bad arguments and missing named objects; 201
 * marks a child that could not be started.
 */
#include "tests/windows/child_roles.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_services.h"
#include "tests/windows/child_process.h"

namespace {

// A child whose test has gone away still ends, after this long.
constexpr DWORD OrphanLimit = 5 * 60 * 1000;

HANDLE OpenNamedEvent(const char* name) {
  return OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Widen(name).c_str());
}

int RunTreeMember(int argc, char** argv) {
  // Four words plus an odd argc are needed: argc 5 is a leaf, and argc 7 starts one child for the
  // pair in argv[5] and argv[6].
  if (argc < 5 || argc % 2 == 0) return 200;
  for (int i = 5; i + 1 < argc; i += 2) {
    Child child;
    // Each child gets the same semaphore name and only the next pair, so it becomes a leaf with
    // its own code and release event.
    const std::wstring arguments =
        L"--tree " + Widen(argv[2]) + L" " + Widen(argv[i]) + L" " + Widen(argv[i + 1]);
    if (!StartChild(OwnPath(), arguments, ChildInput{}, DETACHED_PROCESS, &child)) return 201;
    CloseHandle(child.process);
  }
  // Every member releases the semaphore once itself, so a test waits for as many counts as the
  // tree has processes.
  HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, Widen(argv[2]).c_str());
  HANDLE release = OpenNamedEvent(argv[4]);
  if (ready == nullptr || release == nullptr) return 202;
  // Running code of its own, the process is past its loading: its module
  // list can be read.
  ReleaseSemaphore(ready, 1, nullptr);
  CloseHandle(ready);
  // The exit code is returned whether the event came or the limit passed.
  WaitForSingleObject(release, OrphanLimit);
  CloseHandle(release);
  return std::atoi(argv[3]);
}

int HoldConsole(int argc, char** argv) {
  if (argc != 4) return 200;
  HANDLE ready = OpenNamedEvent(argv[2]);
  HANDLE release = OpenNamedEvent(argv[3]);
  if (ready == nullptr || release == nullptr) return 202;
  PlatformStartup();
  SetEvent(ready);
  WaitForSingleObject(release, OrphanLimit);
  CloseHandle(ready);
  CloseHandle(release);
  EndProgram(7);
}

// Runs the platform start-up and then signals the named event.
bool StartUpAndSignal(const char* readyName) {
  HANDLE ready = OpenNamedEvent(readyName);
  if (ready == nullptr) return false;
  PlatformStartup();
  SetEvent(ready);
  CloseHandle(ready);
  return true;
}

int AwaitStop(int argc, char** argv) {
  if (argc != 3) return 200;
  if (!StartUpAndSignal(argv[2])) return 202;
  // stopped is false only when the limit passes with no stop request, which gives exit code 1.
  const bool stopped = WaitUntil([] { return StopRequested() != FALSE; }, OrphanLimit);
  EndProgram(stopped ? 0 : 1);
}

int ReadCodes(int argc, char** argv) {
  if (argc != 3) return 200;
  if (!StartUpAndSignal(argv[2])) return 202;
  for (;;) {
    const int code = ReadKeyCode();
    if (code == NoKeyCode) {
      ConsolePrintA("gave up stop=%d\n", StopRequested() ? 1 : 0);
      EndProgram(3);
    }
    ConsolePrintA("%02X\n", code);
  }
}

}  // namespace

// Lets the caller tell a child role from an ordinary run before dispatching.
bool IsChildRole(const char* word) {
  return std::strcmp(word, "--tree") == 0 || std::strcmp(word, "--hold-console") == 0 ||
         std::strcmp(word, "--await-stop") == 0 || std::strcmp(word, "--read-codes") == 0;
}

int RunChildRole(int argc, char** argv) {
  if (std::strcmp(argv[1], "--tree") == 0) return RunTreeMember(argc, argv);
  if (std::strcmp(argv[1], "--hold-console") == 0) return HoldConsole(argc, argv);
  if (std::strcmp(argv[1], "--read-codes") == 0) return ReadCodes(argc, argv);
  // Any other word falls through to AwaitStop, so callers check IsChildRole first.
  return AwaitStop(argc, argv);
}
