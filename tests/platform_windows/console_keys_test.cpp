// Keys, input mode and stop events on a real console. Wine gives a program
// a console only when it runs in a terminal, so these run in a pass of
// their own, under a pseudo-terminal (run_under_wine.sh --console).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console_services.h"
#include "platform/process_services.h"
#include "tests/platform_windows/child_process.h"

namespace {

HANDLE ConsoleInput() { return GetStdHandle(STD_INPUT_HANDLE); }

bool HaveConsoleInput() {
  DWORD mode = 0;
  return GetConsoleMode(ConsoleInput(), &mode) != FALSE;
}

// In the pass under a pseudo-terminal, which sets TOLVANE_CONSOLE_PASS, a
// missing console is a failure rather than a reason to skip.
#define REQUIRE_CONSOLE()                                                                   \
  do {                                                                                      \
    if (HaveConsoleInput()) break;                                                          \
    if (std::getenv("TOLVANE_CONSOLE_PASS") != nullptr)                                     \
      FAIL() << "standard input is not a console";                                          \
    GTEST_SKIP() << "standard input is not a console; run_under_wine.sh --console runs it"; \
  } while (false)

INPUT_RECORD KeyRecord(bool down, WORD virtualKey, WORD scan, WCHAR character, DWORD state,
                       WORD repeat = 1) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  key.bKeyDown = down ? TRUE : FALSE;
  key.wRepeatCount = repeat;
  key.wVirtualKeyCode = virtualKey;
  key.wVirtualScanCode = scan;
  key.uChar.UnicodeChar = character;
  key.dwControlKeyState = state;
  return record;
}

INPUT_RECORD FocusRecord() {
  INPUT_RECORD record{};
  record.EventType = FOCUS_EVENT;
  record.Event.FocusEvent.bSetFocus = TRUE;
  return record;
}

HANDLE NewEvent(const std::wstring& name) {
  return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
}

std::wstring EventName(const wchar_t* role) {
  return L"tolvane_console_" + std::to_wstring(GetCurrentProcessId()) + L"_" + role;
}

// The next line the child prints, without its line break; "" when none
// comes in time.
std::string NextLine(const Child& child, std::string* received) {
  std::string line;
  WaitUntil(
      [&] {
        for (;;) {
          const std::size_t end = received->find('\n');
          if (end != std::string::npos) {
            line = received->substr(0, end);
            received->erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
          }
          DWORD available = 0;
          if (!PeekNamedPipe(child.output, nullptr, 0, nullptr, &available, nullptr) ||
              available == 0)
            return false;
          char buffer[256];
          DWORD read = 0;
          if (!ReadFile(child.output, buffer,
                        available < sizeof(buffer) ? available : sizeof(buffer), &read, nullptr))
            return false;
          received->append(buffer, read);
        }
      },
      Patience);
  return line;
}

// A copy of this program reading key codes from a pipe, started and ready.
bool StartCodeReader(const wchar_t* role, HANDLE* ready, Child* child) {
  *ready = NewEvent(EventName(role));
  if (!StartChild(WorkerPath(), L"read-codes " + EventName(role), ChildInput{true, nullptr}, 0,
                  child))
    return false;
  return WaitForSingleObject(*ready, Patience) == WAIT_OBJECT_0;
}

void SendBytes(const Child& child, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(child.input, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

DWORD ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

TEST(ConsoleKeys, KeyEventsBecomeCodesInOrderPastEventsThatGiveNone) {
  REQUIRE_CONSOLE();
  FlushConsoleInputBuffer(ConsoleInput());
  while (KeyPressPending()) ReadKeyCode();

  const INPUT_RECORD records[] = {
      FocusRecord(),
      KeyRecord(false, VK_RETURN, 0x1C, 0x0D, 0),
      KeyRecord(true, VK_SHIFT, 0x2A, 0, SHIFT_PRESSED),
      KeyRecord(true, VK_ESCAPE, 0x01, 0x1B, 0),
      KeyRecord(false, VK_ESCAPE, 0x01, 0x1B, 0),
      KeyRecord(true, VK_NEXT, 0x51, 0, ENHANCED_KEY),
      // Page Up as Wine's console reports it from a terminal: not enhanced.
      KeyRecord(true, VK_PRIOR, 0x49, 0, 0),
      KeyRecord(true, 'A', 0x1E, L'a', 0, 2),
      KeyRecord(true, VK_F1, 0x3B, 0, 0),
      FocusRecord(),
  };
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(ConsoleInput(), records, std::size(records), &written));
  ASSERT_EQ(written, std::size(records));

  EXPECT_TRUE(KeyPressPending());
  EXPECT_TRUE(KeyPressPending()) << "the pending test took a key";
  std::vector<int> codes;
  while (KeyPressPending() && codes.size() < 20) codes.push_back(ReadKeyCode());
  EXPECT_EQ(codes, (std::vector<int>{0x1B, 0xE0, 0x51, 0xE0, 0x49, 'a', 'a', 0x00, 0x3B}));
}

TEST(ConsoleKeys, StartupSwitchesTheInputModeAndTheEndPutsItBack) {
  REQUIRE_CONSOLE();
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(ConsoleInput(), &before));
  const DWORD lineMode = before | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
  ASSERT_TRUE(SetConsoleMode(ConsoleInput(), lineMode));

  HANDLE ready = NewEvent(EventName(L"ready"));
  HANDLE release = NewEvent(EventName(L"release"));
  Child child;
  ASSERT_TRUE(StartChild(WorkerPath(),
                         L"hold-console " + EventName(L"ready") + L" " + EventName(L"release"),
                         ChildInput{}, 0, &child));
  EXPECT_EQ(WaitForSingleObject(ready, Patience), WAIT_OBJECT_0);
  DWORD during = 0;
  GetConsoleMode(ConsoleInput(), &during);
  EXPECT_EQ(during & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);
  EXPECT_NE(during & ENABLE_PROCESSED_INPUT, 0u) << "Ctrl+C would arrive as a key";

  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(child.process, Patience), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(child.process), 7u);
  DWORD after = 0;
  GetConsoleMode(ConsoleInput(), &after);
  EXPECT_EQ(after, lineMode);

  FinishChild(&child);
  CloseHandle(ready);
  CloseHandle(release);
  SetConsoleMode(ConsoleInput(), before);
}

// The event goes to every process on the console, this one included.
BOOL WINAPI KeepRunning(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }

// Wine generates no Ctrl+Break, so Ctrl+C stands for both.
TEST(ConsoleKeys, CtrlCAsksTheProgramToStop) {
  REQUIRE_CONSOLE();
  HANDLE ready = NewEvent(EventName(L"stop_ready"));
  Child child;
  ASSERT_TRUE(
      StartChild(WorkerPath(), L"await-stop " + EventName(L"stop_ready"), ChildInput{}, 0, &child));
  EXPECT_EQ(WaitForSingleObject(ready, Patience), WAIT_OBJECT_0);

  SetConsoleCtrlHandler(KeepRunning, TRUE);
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_EQ(WaitForSingleObject(child.process, Patience), WAIT_OBJECT_0);
  SetConsoleCtrlHandler(KeepRunning, FALSE);
  EXPECT_EQ(ExitCodeOf(child.process), 0u) << "1: no stop was seen";

  FinishChild(&child);
  CloseHandle(ready);
}

// A key read waiting for the second code of a key gives up at once on a
// stop request, though the pipe it reads stays open.
TEST(ConsoleKeys, CtrlCEndsTheWaitForASecondCode) {
  REQUIRE_CONSOLE();
  HANDLE ready = nullptr;
  Child child;
  ASSERT_TRUE(StartCodeReader(L"read_ready", &ready, &child));
  std::string received;
  SendBytes(child, "\xe0");
  EXPECT_EQ(NextLine(child, &received), "E0");

  SetConsoleCtrlHandler(KeepRunning, TRUE);
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_EQ(NextLine(child, &received), "gave up stop=1");
  EXPECT_EQ(WaitForSingleObject(child.process, Patience), WAIT_OBJECT_0);
  SetConsoleCtrlHandler(KeepRunning, FALSE);
  EXPECT_EQ(ExitCodeOf(child.process), 3u);

  FinishChild(&child);
  CloseHandle(ready);
}

// Tolvane running a command: the console goes back to the mode it was
// found in, and Ctrl+C reaches the command (here one that ends on it) but
// does not stop Tolvane, which outlives it and reports its end.
TEST(ConsoleKeys, TheCommandGetsTheConsoleAndCtrlCReachesItButDoesNotStopTheProgram) {
  REQUIRE_CONSOLE();
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(ConsoleInput(), &before));
  const DWORD lineMode = before | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
  ASSERT_TRUE(SetConsoleMode(ConsoleInput(), lineMode));

  HANDLE ready = NewEvent(EventName(L"program_ready"));
  HANDLE commandReady = NewEvent(EventName(L"command_ready"));
  // Started as a shell starts a program: inheriting this program's handles.
  std::wstring words[] = {WorkerPath(), L"run-command",  EventName(L"program_ready"),
                          WorkerPath(), L"await-ctrl-c", EventName(L"command_ready")};
  std::vector<WCHAR*> pointers;
  for (std::wstring& word : words) pointers.push_back(word.data());
  Child child;
  child.process =
      StartCommand(pointers.data(), static_cast<int>(pointers.size()), FALSE, &child.pid);
  ASSERT_NE(child.process, nullptr) << GetLastError();
  // A process gets console events only once it has attached to the
  // console: Ctrl+C waits until both are running.
  EXPECT_EQ(WaitForSingleObject(ready, Patience), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(commandReady, Patience), WAIT_OBJECT_0);
  DWORD during = 0;
  GetConsoleMode(ConsoleInput(), &during);
  EXPECT_EQ(during & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)
      << "the mode Tolvane switched was not put back";

  SetConsoleCtrlHandler(KeepRunning, TRUE);
  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_EQ(WaitForSingleObject(child.process, Patience), WAIT_OBJECT_0);
  SetConsoleCtrlHandler(KeepRunning, FALSE);
  EXPECT_EQ(ExitCodeOf(child.process), 100u)
      << "1: Tolvane's stand-in was asked to stop; 101: the command saw no Ctrl+C; 0 (Wine) or "
         "C000013A: Ctrl+C ended the stand-in";

  FinishChild(&child);
  CloseHandle(ready);
  CloseHandle(commandReady);
  SetConsoleMode(ConsoleInput(), before);
}

// The command's standard input is this program's console, read as a
// console: its key events reach it.
TEST(ConsoleKeys, TheCommandReadsKeysFromTheProgramsConsole) {
  REQUIRE_CONSOLE();
  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(ConsoleInput(), &before));
  FlushConsoleInputBuffer(ConsoleInput());
  HANDLE ready = NewEvent(EventName(L"command_keys_ready"));
  Child command;
  ASSERT_TRUE(CreatePipe(&command.output, &command.input, nullptr, 0));
  HANDLE ownOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, command.input);
  std::wstring words[] = {WorkerPath(), L"read-codes", EventName(L"command_keys_ready")};
  WCHAR* pointers[] = {words[0].data(), words[1].data(), words[2].data()};
  command.process = StartCommand(pointers, 3, FALSE, &command.pid);
  SetStdHandle(STD_OUTPUT_HANDLE, ownOutput);
  CloseHandle(command.input);
  command.input = nullptr;
  ASSERT_NE(command.process, nullptr) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(ready, Patience), WAIT_OBJECT_0);

  const INPUT_RECORD records[] = {KeyRecord(true, 'A', 0x1E, L'a', 0),
                                  KeyRecord(true, VK_ESCAPE, 0x01, 0x1B, 0)};
  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(ConsoleInput(), records, std::size(records), &written));
  std::string received;
  EXPECT_EQ(NextLine(command, &received), "61");
  EXPECT_EQ(NextLine(command, &received), "1B");

  FinishChild(&command);
  CloseHandle(ready);
  SetConsoleMode(ConsoleInput(), before);
}

// Keys from a pipe: its bytes as they come, and a read waiting for the
// second code of a key that gives up once the pipe has ended.
TEST(PipedKeys, BytesArriveInOrderAndTheReadGivesUpAtTheEnd) {
  HANDLE ready = nullptr;
  Child child;
  ASSERT_TRUE(StartCodeReader(L"pipe_ready", &ready, &child));
  std::string received;
  SendBytes(child, "\x1b\t\xe0");
  for (const char* code : {"1B", "09", "E0"}) EXPECT_EQ(NextLine(child, &received), code);
  CloseHandle(child.input);
  child.input = nullptr;
  EXPECT_EQ(NextLine(child, &received), "gave up stop=0");
  EXPECT_EQ(WaitForSingleObject(child.process, Patience), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(child.process), 3u);

  FinishChild(&child);
  CloseHandle(ready);
}

}  // namespace
