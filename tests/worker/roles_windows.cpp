// The worker's roles on Windows:
//   launch [--siblings <count> | --burst | --sequence <count>] [Tolvane's options...]
//   parent ..., wait-event <event name> <exit code>
//       the parent of Tolvane.exe and its siblings (roles_windows_launcher.cpp);
//   tree <ready semaphore> <exit code> <release event>
//          [<exit code> <release event>]...
//       starts one child per further pair, in the same role, releases the
//       semaphore once, then waits for its event and exits with its code;
//   brief <milliseconds> <exit code> [<milliseconds> <exit code>]
//       starts a brief grandchild with the second pair when given, then
//       lives the milliseconds and exits with the code;
//   burst
//       starts 20 brief children living 10 to 50 ms (codes 10 to 29), the
//       first 7 each with a brief grandchild (codes 50 to 56), waits for the
//       children and exits with 3;
//   sequence <count>
//       starts count instant children one after another, each waited for
//       before the next (the i-th ends with 10 + i % 200), and exits with 4;
//       with 0x20000 plus the number of starts that failed and were tried
//       again; with 0x10000 plus the system's error when a child could not
//       be started in three tries;
//   spin <ready event> <release event>
//       uses the processor, signals ready once it has used 300 ms, goes on
//       until released and exits with the milliseconds it used in all;
//   hold-console <ready event> <release event>
//       runs the platform start-up, signals ready, waits, and leaves
//       through EndProgram with 7;
//   await-stop <ready event>
//       runs the platform start-up, signals ready, and leaves through
//       EndProgram with 0 once a stop is requested (1 if none comes);
//   read-codes <ready event>
//       runs the platform start-up, signals ready, then reads key codes
//       without the pending test, as the second code of a key is read,
//       printing each in hex on a line; once a read gives up it prints
//       "gave up stop=N" and leaves through EndProgram with 3;
//   hold-words <ready event> <release event> [<word>]...
//       signals ready, waits for its release and exits with 0: a process
//       whose command line is read while it runs;
//   print-args [<word>]...
//       prints the number of words, then each word in brackets on a line
//       of its own, to standard output, and exits with 0;
//   create-file <path> <exit code>
//       creates the file and exits with the code;
//   await-ctrl-c <ready event>
//       leaves the console as it is, signals ready once its own handler of
//       console events is in place, and exits with 0 on Ctrl+C (1 if none
//       comes);
//   run-command <ready event> <word>...
//       runs the platform start-up, starts the words as Tolvane starts its
//       command, leaves the console to it, signals ready, waits for it to
//       end and leaves through EndProgram with 100 + the command's code, or
//       with 1 when a stop was asked.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console_services.h"
#include "platform/process_services.h"
#include "tests/platform_windows/child_process.h"
#include "tests/worker/roles.h"
#include "tests/worker/roles_windows_launcher.h"

namespace {

// A child whose test has gone away still ends, after this long.
constexpr DWORD OrphanLimit = 5 * 60 * 1000;

HANDLE OpenNamedEvent(const char* name) {
  return OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Widen(name).c_str());
}

int RunTreeMember(int argc, char** argv) {
  if (argc < 5 || argc % 2 == 0) return 200;
  for (int i = 5; i + 1 < argc; i += 2) {
    Child child;
    const std::wstring arguments =
        L"tree " + Widen(argv[2]) + L" " + Widen(argv[i]) + L" " + Widen(argv[i + 1]);
    if (!StartChild(OwnPath(), arguments, ChildInput{}, DETACHED_PROCESS, &child)) return 201;
    CloseHandle(child.process);
  }
  HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, Widen(argv[2]).c_str());
  HANDLE release = OpenNamedEvent(argv[4]);
  if (ready == nullptr || release == nullptr) return 202;
  // Running code of its own, the process is past its loading: its module
  // list can be read.
  ReleaseSemaphore(ready, 1, nullptr);
  CloseHandle(ready);
  WaitForSingleObject(release, OrphanLimit);
  CloseHandle(release);
  return std::atoi(argv[3]);
}

// Lives the milliseconds given, after starting a brief grandchild when
// asked, and exits with its code.
int RunBrief(int argc, char** argv) {
  if (argc != 4 && argc != 6) return 200;
  if (argc == 6) {
    Child child;
    const std::wstring arguments = L"brief " + Widen(argv[4]) + L" " + Widen(argv[5]);
    if (!StartChild(OwnPath(), arguments, ChildInput{}, DETACHED_PROCESS, &child)) return 201;
    CloseHandle(child.process);
  }
  Sleep(static_cast<DWORD>(std::atoi(argv[2])));
  return std::atoi(argv[3]);
}

// 20 brief children living 10 to 50 ms, the first 7 with a brief grandchild
// each; waits for the children and exits with 3.
int RunBurst(int, char**) {
  HANDLE children[20];
  for (int i = 0; i < 20; ++i) {
    std::wstring arguments =
        L"brief " + std::to_wstring(10 + 2 * i) + L" " + std::to_wstring(10 + i);
    if (i < 7) arguments += L" " + std::to_wstring(10 + 5 * i) + L" " + std::to_wstring(50 + i);
    Child child;
    if (!StartChild(OwnPath(), arguments, ChildInput{}, DETACHED_PROCESS, &child)) return 201;
    children[i] = child.process;
  }
  for (HANDLE child : children) {
    WaitForSingleObject(child, OrphanLimit);
    CloseHandle(child);
  }
  return 3;
}

// Children started one after another, each waited for before the next:
// `count` of them, the i-th ending at once with code 10 + i % 200.
//
// Under Wine a start fails now and then, one in a few thousand, with
// ERROR_INTERNAL_ERROR: the new process died while Wine was setting it
// up. Such a start is tried again, and the parent's code says how many
// were, so that a test can tell the process the failed start left behind
// from a child of its own.

int RunSequence(int argc, char** argv) {
  if (argc != 3) return 200;
  const int count = std::atoi(argv[2]);
  DWORD retried = 0;
  for (int i = 0; i < count; ++i) {
    Child child;
    const std::wstring arguments = L"brief 0 " + std::to_wstring(10 + i % 200);
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
      if (attempt > 0) ++retried;
      started = StartChild(OwnPath(), arguments, ChildInput{}, DETACHED_PROCESS, &child);
    }
    if (!started) return static_cast<int>(SequenceCouldNotStart | (GetLastError() & 0xFFFFu));
    WaitForSingleObject(child.process, OrphanLimit);
    CloseHandle(child.process);
  }
  return retried == 0 ? 4 : static_cast<int>(SequenceTriedAgain | retried);
}

// Milliseconds of processor time this process has used.
DWORD OwnCpuMilliseconds() {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
  const auto value = [](const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return static_cast<DWORD>((value(kernel) + value(user)) / 10000);
}

// Uses the processor: signals ready once it has used 300 ms, goes on until
// released, and exits with the milliseconds it used in all.
int Spin(int argc, char** argv) {
  if (argc != 4) return 200;
  HANDLE ready = OpenNamedEvent(argv[2]);
  HANDLE release = OpenNamedEvent(argv[3]);
  if (ready == nullptr || release == nullptr) return 202;
  const DWORD start = GetTickCount();
  volatile unsigned long turns = 0;
  bool signalled = false;
  while (WaitForSingleObject(release, 0) == WAIT_TIMEOUT && GetTickCount() - start < OrphanLimit) {
    for (int i = 0; i < 100000; ++i) turns = turns + 1;
    if (!signalled && OwnCpuMilliseconds() >= 300) signalled = SetEvent(ready) != FALSE;
  }
  CloseHandle(ready);
  CloseHandle(release);
  return static_cast<int>(OwnCpuMilliseconds());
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

int HoldWords(int argc, char** argv) {
  if (argc < 4) return 200;
  HANDLE ready = OpenNamedEvent(argv[2]);
  HANDLE release = OpenNamedEvent(argv[3]);
  if (ready == nullptr || release == nullptr) return 202;
  SetEvent(ready);
  WaitForSingleObject(release, OrphanLimit);
  CloseHandle(ready);
  CloseHandle(release);
  return 0;
}

int PrintArgs(int argc, char** argv) {
  std::printf("%d\n", argc - 2);
  for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  std::fflush(stdout);
  return 0;
}

int CreateMarkerFile(int argc, char** argv) {
  if (argc != 4) return 200;
  HANDLE file = CreateFileW(Widen(argv[2]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 202;
  CloseHandle(file);
  return std::atoi(argv[3]);
}

HANDLE CtrlCSeen = nullptr;

BOOL WINAPI NoteCtrlC(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  SetEvent(CtrlCSeen);
  return TRUE;
}

int AwaitCtrlC(int argc, char** argv) {
  if (argc != 3) return 200;
  HANDLE ready = OpenNamedEvent(argv[2]);
  CtrlCSeen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ready == nullptr || CtrlCSeen == nullptr) return 202;
  SetConsoleCtrlHandler(NoteCtrlC, TRUE);
  SetEvent(ready);
  CloseHandle(ready);
  return WaitForSingleObject(CtrlCSeen, OrphanLimit) == WAIT_OBJECT_0 ? 0 : 1;
}

int RunCommand(int argc, char** argv) {
  if (argc < 4) return 200;
  std::vector<std::wstring> words;
  for (int i = 3; i < argc; ++i) words.push_back(Widen(argv[i]));
  std::vector<WCHAR*> pointers;
  for (std::wstring& word : words) pointers.push_back(word.data());
  HANDLE ready = OpenNamedEvent(argv[2]);
  if (ready == nullptr) return 202;
  PlatformStartup();
  DWORD pid = 0;
  HANDLE command = StartCommand(pointers.data(), static_cast<int>(pointers.size()), FALSE, &pid);
  if (command == nullptr) return 203;
  LeaveTerminalToCommand();
  SetEvent(ready);
  CloseHandle(ready);
  WaitForSingleObject(command, OrphanLimit);
  DWORD code = 0;
  GetExitCodeProcess(command, &code);
  CloseHandle(command);
  EndProgram(StopRequested() ? 1 : 100 + code);
}

}  // namespace

const WorkerRole WorkerRoles[] = {
    {"launch", RunLauncher},
    {"parent", RunTolvanesParent},
    {"wait-event", RunEventWaiter},
    {"tree", RunTreeMember},
    {"brief", RunBrief},
    {"burst", RunBurst},
    {"sequence", RunSequence},
    {"spin", Spin},
    {"hold-console", HoldConsole},
    {"await-stop", AwaitStop},
    {"read-codes", ReadCodes},
    {"hold-words", HoldWords},
    {"print-args", PrintArgs},
    {"create-file", CreateMarkerFile},
    {"await-ctrl-c", AwaitCtrlC},
    {"run-command", RunCommand},
};
const std::size_t WorkerRoleCount = sizeof(WorkerRoles) / sizeof(WorkerRoles[0]);
