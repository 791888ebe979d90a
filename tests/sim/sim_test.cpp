// Self-tests of the simulated platform: the behaviours the logic tests
// stand on, where a mistake in the sim would hide a mistake in the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/console_services.h"
#include "platform/process_services.h"
#include "platform/sim/sim.h"

namespace {

// The access every test asks for; it covers waiting and reading exit codes and times.
constexpr DWORD ProcessAccess = SYNCHRONIZE | PROCESS_QUERY_INFORMATION;

// Resetting on both sides keeps processes, handles, faults and counters from leaking between
// tests.
class Sim : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
  void TearDown() override { sim::Reset(); }
};

// Shared between the test and one waiter thread; each test starts the result fields at a value the
// waiter should overwrite, so a stale value shows the waiter never got there.
struct WaitJob {
  HANDLE process;
  DWORD waitResult;
  DWORD exitCode;
};

// The thread ends through ExitThread; the return only satisfies the thread signature.
DWORD WINAPI WaitThenReadCode(LPVOID argument) {
  WaitJob* job = static_cast<WaitJob*>(argument);
  job->waitResult = WaitForSingleObject(job->process, INFINITE);
  GetExitCodeProcess(job->process, &job->exitCode);
  ExitThread(0);
  return 0;
}

// Joins the two halves into one count, so a sim time given as 1000 reads back as 1000.
std::uint64_t Value(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The old handle keeps reporting the ended process even after pid 200 names a new one.
TEST_F(Sim, ReusedPidIsNewProcessWhileOldHandleKeepsOldEnd) {
  sim::AddProcess(200, 100, "worker.exe", "C:\\bin\\worker.exe", 1000);
  HANDLE old = OpenProcess(ProcessAccess, FALSE, 200);
  ASSERT_NE(old, nullptr);
  // Code 3, exit time 5000, kernel 70, user 80, as the reads through the old handle check below.
  sim::EndProcess(200, 3, 5000, 70, 80);
  sim::AddProcess(200, 300, "other.exe", "C:\\bin\\other.exe", 6000);
  HANDLE fresh = OpenProcess(ProcessAccess, FALSE, 200);
  ASSERT_NE(fresh, nullptr);

  DWORD code = 0;
  FILETIME creation, exit, kernel, user;
  ASSERT_TRUE(GetExitCodeProcess(old, &code));
  EXPECT_EQ(code, 3u);
  ASSERT_TRUE(GetProcessTimes(old, &creation, &exit, &kernel, &user));
  EXPECT_EQ(Value(creation), 1000u);
  EXPECT_EQ(Value(exit), 5000u);
  EXPECT_EQ(Value(kernel), 70u);
  EXPECT_EQ(Value(user), 80u);
  EXPECT_EQ(WaitForSingleObject(old, INFINITE), WAIT_OBJECT_0);

  ASSERT_TRUE(GetExitCodeProcess(fresh, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  ASSERT_TRUE(GetProcessTimes(fresh, &creation, &exit, &kernel, &user));
  EXPECT_EQ(Value(creation), 6000u);
  EXPECT_EQ(Value(exit), 0u);

  // The snapshot holds only the live pid 200, so a single entry is seen, with the new parent 300.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  ASSERT_TRUE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(entry.th32ParentProcessID, 300u);
  EXPECT_EQ(std::u16string(entry.szExeFile), u"other.exe");
  EXPECT_FALSE(Process32NextW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_EQ(std::u16string(entry.szExeFile), u"other.exe");  // left unchanged

  // Every handle is closed exactly once, so both counters stay at zero.
  for (HANDLE handle : {old, fresh, snapshot}) EXPECT_TRUE(CloseHandle(handle));
  EXPECT_EQ(sim::HandleMisuseCount(), 0);
  EXPECT_EQ(sim::OpenHandleCount(), 0);
}

// Each case misuses exactly once: the call must fail and the misuse count must rise by exactly
// one.
TEST_F(Sim, EveryUseOfAReleasedOrWrongHandleIsCountedAndFails) {
  sim::AddProcess(200, 100, "worker.exe", "");
  struct Case {
    const char* name;
    std::function<bool()> fails;
  };
  // Returns a handle value that has already been closed; that first close is legitimate and not
  // counted.
  auto closedProcess = [] {
    HANDLE process = OpenProcess(ProcessAccess, FALSE, 200);
    CloseHandle(process);
    return process;
  };
  const Case cases[] = {
      {"double close", [&] { return !CloseHandle(closedProcess()); }},
      {"exit code after close",
       [&] {
         DWORD code;
         return !GetExitCodeProcess(closedProcess(), &code);
       }},
      {"times after close",
       [&] {
         FILETIME t[4];
         return !GetProcessTimes(closedProcess(), &t[0], &t[1], &t[2], &t[3]);
       }},
      {"wait after close",
       [&] { return WaitForSingleObject(closedProcess(), INFINITE) == WAIT_FAILED; }},
      {"snapshot read after close",
       [] {
         HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
         CloseHandle(snapshot);
         PROCESSENTRY32W entry{};
         entry.dwSize = sizeof entry;
         return !Process32FirstW(snapshot, &entry);
       }},
      {"close of INVALID_HANDLE_VALUE", [] { return !CloseHandle(INVALID_HANDLE_VALUE); }},
      {"write to a process handle",
       [] {
         HANDLE process = OpenProcess(ProcessAccess, FALSE, 200);
         DWORD written;
         bool failed = !WriteFile(process, "x", 1, &written, nullptr);
         CloseHandle(process);
         return failed;
       }},
      {"heap block freed twice",
       [] {
         // Heap misuse is counted by the same misuse counter as handle misuse.
         void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 16);
         HeapFree(GetProcessHeap(), 0, block);
         return !HeapFree(GetProcessHeap(), 0, block);
       }},
  };
  // The count is taken afresh per case, so one case's misuse cannot hide another's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before = sim::HandleMisuseCount();
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(sim::HandleMisuseCount(), before + 1);
  }
  // Every case closes what it opens and frees what it allocates, so nothing may be left behind.
  EXPECT_EQ(sim::OpenHandleCount(), 0);
  EXPECT_EQ(sim::LiveHeapBlocks(), 0);
}

// A waiter stays blocked while the process lives; holding lets the end show through handles while
// the waiter is kept back.
TEST_F(Sim, WaitBlocksUntilTheProcessEndsAndHeldWaitersUntilReleased) {
  sim::AddProcess(200, 100, "worker.exe", "");
  WaitJob job{OpenProcess(ProcessAccess, FALSE, 200), WAIT_FAILED, 0};
  HANDLE thread = CreateThread(nullptr, WAITER_STACK_SIZE, WaitThenReadCode, &job, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Lets the new thread run until it blocks in its wait before the thread is polled.
  ASSERT_TRUE(sim::WaitForThreadsIdle());
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

  // From here on an ended process no longer releases its waiters until holding is turned off.
  sim::HoldWaiters(true);
  sim::EndProcess(200, 7);
  ASSERT_TRUE(sim::WaitForThreadsIdle());
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(job.process, &code));
  EXPECT_EQ(code, 7u);  // the end is visible before the waiter runs

  sim::HoldWaiters(false);
  // A bounded wait, so a waiter that never wakes fails the test instead of hanging it.
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(job.waitResult, WAIT_OBJECT_0);
  EXPECT_EQ(job.exitCode, 7u);
  EXPECT_EQ(sim::ThreadsFinished(), 1);
  EXPECT_TRUE(CloseHandle(job.process));
  EXPECT_EQ(sim::HandleMisuseCount(), 0);
}

// In stepped mode an ended process's waiters stay blocked until that pid is let go, one pid per
// call.
TEST_F(Sim, SteppedWaitersReportOnlyWhenLetGoAndOneProcessAtATime) {
  sim::AddProcess(200, 100, "first.exe", "");
  sim::AddProcess(300, 100, "second.exe", "");
  WaitJob first{OpenProcess(ProcessAccess, FALSE, 200), WAIT_FAILED, 0};
  WaitJob second{OpenProcess(ProcessAccess, FALSE, 300), WAIT_FAILED, 0};
  sim::StepWaiters(true);
  HANDLE firstThread =
      CreateThread(nullptr, WAITER_STACK_SIZE, WaitThenReadCode, &first, 0, nullptr);
  HANDLE secondThread =
      CreateThread(nullptr, WAITER_STACK_SIZE, WaitThenReadCode, &second, 0, nullptr);
  ASSERT_TRUE(sim::WaitForThreadsIdle());

  sim::EndProcess(200, 4);
  sim::EndProcess(300, 5);
  ASSERT_TRUE(sim::WaitForThreadsIdle());
  EXPECT_EQ(WaitForSingleObject(firstThread, 0), WAIT_TIMEOUT) << "ended, but not let go";
  EXPECT_EQ(WaitForSingleObject(secondThread, 0), WAIT_TIMEOUT);

  // Letting one go returns once its waiter has reported; the other stays.
  ASSERT_TRUE(sim::LetWaitersReport(200));
  EXPECT_EQ(WaitForSingleObject(firstThread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(first.exitCode, 4u);
  EXPECT_EQ(WaitForSingleObject(secondThread, 0), WAIT_TIMEOUT);

  // Reset lets every waiter go.
  EXPECT_EQ(sim::Reset(), 2);  // both process handles
  // Reset has already let the second waiter report, so its exit code is filled in.
  EXPECT_EQ(second.exitCode, 5u);
}

// The close itself succeeds but counts as a misuse, and the blocked wait then fails and counts a
// second one.
TEST_F(Sim, ClosingAHandleAnotherThreadWaitsOnIsAMisuse) {
  sim::AddProcess(200, 100, "worker.exe", "");
  // Starting at WAIT_OBJECT_0 means only the waiter can have set WAIT_FAILED.
  WaitJob job{OpenProcess(ProcessAccess, FALSE, 200), WAIT_OBJECT_0, 0};
  HANDLE thread = CreateThread(nullptr, WAITER_STACK_SIZE, WaitThenReadCode, &job, 0, nullptr);
  ASSERT_TRUE(sim::WaitForThreadsIdle());
  EXPECT_TRUE(CloseHandle(job.process));
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(job.waitResult, WAIT_FAILED);
  EXPECT_EQ(sim::HandleMisuseCount(), 2);  // the close, then the waiter's read
}

// Reset ends the live process with code 0 and releases even a held waiter before returning.
TEST_F(Sim, ResetEndsProcessesJoinsWaitersAndCountsLeakedHandles) {
  sim::AddProcess(200, 100, "worker.exe", "");
  // Starting the exit code at 99 shows that the 0 below came from the waiter.
  WaitJob job{OpenProcess(ProcessAccess, FALSE, 200), WAIT_FAILED, 99};
  ASSERT_NE(CreateThread(nullptr, WAITER_STACK_SIZE, WaitThenReadCode, &job, 0, nullptr), nullptr);
  sim::HoldWaiters(true);
  EXPECT_EQ(sim::Reset(), 1);  // the process handle; the thread handle stays open by design
  EXPECT_EQ(job.waitResult, WAIT_OBJECT_0);
  EXPECT_EQ(job.exitCode, 0u);
  EXPECT_EQ(sim::OpenHandleCount(), 0);
  // After Reset pid 200 no longer exists.
  EXPECT_EQ(OpenProcess(ProcessAccess, FALSE, 200), nullptr);
}

// Fail counts calls from the next one, starting at 1, and fails `times` calls in a row; nth 0
// fails every call, so {2, 2} gives ".XX.." and {0, 1} gives "XXXXX".
TEST_F(Sim, FaultHitsTheNthCallFromNowForTheGivenRun) {
  sim::AddProcess(200, 100, "worker.exe", "");
  struct Case {
    int nth;
    int times;
    const char* pattern;  // X = that call fails
  };
  const Case cases[] = {{1, 1, "X...."}, {3, 1, "..X.."}, {2, 2, ".XX.."}, {0, 1, "XXXXX"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    sim::ClearFaults();
    // This call raises the call count before Fail, so a fault counted from the start of the test
    // would land on the wrong call.
    CloseHandle(OpenProcess(ProcessAccess, FALSE, 200));  // calls before Fail do not count
    int callsBefore = sim::CallCount(sim::Op::OpenProcess);
    sim::Fail(sim::Op::OpenProcess, c.nth, c.times, ERROR_GEN_FAILURE);
    std::string seen;
    for (int call = 0; call < 5; ++call) {
      HANDLE process = OpenProcess(ProcessAccess, FALSE, 200);
      if (process == nullptr) {
        EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
        seen += 'X';
      } else {
        CloseHandle(process);
        seen += '.';
      }
    }
    EXPECT_EQ(seen, c.pattern);
    // Failed calls are counted too: five calls, five more.
    EXPECT_EQ(sim::CallCount(sim::Op::OpenProcess), callsBefore + 5);
  }
  EXPECT_EQ(sim::OpenHandleCount(), 0);
}

// A locked file refuses overwrite, replace and delete, and its bytes stay as they were.
TEST_F(Sim, LockedFileRefusesCreateReplaceAndDeleteWithSharingViolation) {
  std::string folder = sim::ProgramFolder();
  std::u16string wideFolder(folder.begin(), folder.end());  // the scratch folder is ASCII
  ASSERT_TRUE(SetCurrentDirectoryW(wideFolder.c_str()));
  auto create = [](const WCHAR* name, DWORD disposition) {
    return CreateFileW(name, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  };
  HANDLE file = create(u"Tolvane0.log", CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "old", 3, &written, nullptr));
  ASSERT_TRUE(CloseHandle(file));
  HANDLE temporary = create(u"Tolvane0.tmp", CREATE_NEW);
  ASSERT_TRUE(CloseHandle(temporary));

  // The sim takes the folder path with a slash separator.
  sim::LockFile(folder + "/Tolvane0.log", true);
  EXPECT_EQ(create(u"Tolvane0.log", CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExW(u"Tolvane0.tmp", u"Tolvane0.log", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFileW(u"Tolvane0.log"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // An exclusive creation meets the name before any sharing rule.
  EXPECT_EQ(create(u"Tolvane0.log", CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(sim::ReadFileBytes(folder + "/Tolvane0.log"), "old");

  sim::LockFile(folder + "/Tolvane0.log", false);
  // Once unlocked, the empty temporary file replaces the log and its own name is gone.
  EXPECT_TRUE(MoveFileExW(u"Tolvane0.tmp", u"Tolvane0.log", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(sim::ReadFileBytes(folder + "/Tolvane0.log"), "");
  EXPECT_FALSE(sim::FileExists(folder + "/Tolvane0.tmp"));

  // An exclusive creation never goes through a link planted at its name.
  ASSERT_EQ(symlink((folder + "/Tolvane0.log").c_str(), (folder + "/planted.tmp").c_str()), 0);
  // The link's target exists, yet the creation fails at the link's own name.
  EXPECT_EQ(create(u"planted.tmp", CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(sim::HandleMisuseCount(), 0);
}

// A new screen starts at each move of the cursor to 0,0; a clear is the two fills followed by that
// move.
TEST_F(Sim, ScreensSplitAtCursorHomeAndClearsAreCounted) {
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  // The fills cover 2000 cells from the origin, then the cursor goes home.
  auto clear = [console] {
    DWORD written;
    FillConsoleOutputAttribute(console, 7, 2000, COORD{0, 0}, &written);
    FillConsoleOutputCharacterW(console, u' ', 2000, COORD{0, 0}, &written);
    SetConsoleCursorPosition(console, COORD{0, 0});
  };
  ConsolePrintA("title %d\n", 1);
  clear();
  // The string is padded to four columns and the number to three digits: "ü   |007".
  ConsolePrintW(u"%-4s|%03d\n", u"\u00fc", 7);
  clear();
  ConsolePrintA("%s", "last");
  // A bare move home opens an empty fourth screen but is not counted as a clear.
  SetConsoleCursorPosition(console, COORD{0, 0});

  EXPECT_EQ(sim::Screens(), (std::vector<std::string>{"title 1\n", "\u00fc   |007\n", "last", ""}));
  EXPECT_EQ(sim::Output(), "title 1\n\u00fc   |007\nlast");
  EXPECT_EQ(sim::ClearCount(), 2);
  // The printed text is not among the recorded console operations; the first entry is the first
  // fill.
  EXPECT_EQ(sim::ConsoleOps().front(), "attr 7 2000 0,0");
  // Clearing leaves one empty screen.
  sim::ClearOutput();
  EXPECT_EQ(sim::Screens(), std::vector<std::string>{""});
}

// The clock starts at a fixed scenario time, and only Sleep moves it.
TEST_F(Sim, ClockStartsAtTheScenarioTimeAndOnlySleepMovesIt) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  EXPECT_EQ(std::vector<int>({now.wYear, now.wMonth, now.wDay, now.wDayOfWeek, now.wHour,
                              now.wMinute, now.wSecond, now.wMilliseconds}),
            std::vector<int>({2026, 1, 2, 5, 3, 4, 5, 0}));
  FILETIME converted;
  ASSERT_TRUE(SystemTimeToFileTime(&now, &converted));
  EXPECT_EQ(Value(converted), sim::Clock());
  // The result is in 100-nanosecond units.
  EXPECT_EQ(sim::FileTimeOf(1970, 1, 1, 0, 0, 0), 116444736000000000ull);

  std::vector<std::uint64_t> seen;
  sim::OnSleep([&seen] { seen.push_back(sim::Clock()); });
  // With a limit of 2, the third Sleep throws ProgramExit carrying RunawayExitCode instead of
  // returning; that Sleep still counts toward SleepCount.
  sim::SetSleepLimit(2);
  std::uint64_t start = sim::Clock();
  Sleep(250);
  Sleep(100);
  // In 100-nanosecond units, Sleep(250) adds 2,500,000 and Sleep(100) adds 1,000,000 more.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{start + 2500000, start + 3500000}));
  try {
    Sleep(250);
    ADD_FAILURE() << "the Sleep past the limit returned";
  } catch (const sim::ProgramExit& e) {
    EXPECT_EQ(e.code, sim::RunawayExitCode);
  }
  EXPECT_EQ(sim::SleepCount(), 3);
}

TEST_F(Sim, SystemTextsFollowWindowsConventions) {
  WCHAR text[256];
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
  // Seventeen characters of text plus CR and LF make 19.
  ASSERT_EQ(FormatMessageW(flags, nullptr, 5, language, text, 256, nullptr), 19u);
  EXPECT_EQ(std::u16string(text), u"Access is denied.\r\n");
  // An unknown message number yields 0 and sets the last error checked below.
  EXPECT_EQ(FormatMessageW(flags, nullptr, 123456, language, text, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 317u);

  char narrow[8];
  // With -1 the terminator is counted: 'a' is 1 byte and ü is 2, since the sim's ANSI code page
  // encodes as UTF-8, plus 1 for the terminator, making 4.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u00fc", -1, nullptr, 0, nullptr, nullptr), 4);
  // A 3-byte buffer cannot hold 4 bytes, so nothing is returned and the error is
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u00fc", -1, narrow, 3, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u00fc", -1, narrow, 8, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(narrow), "a\u00fc");
}

}  // namespace
