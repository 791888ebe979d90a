// The command Tolvane runs (tolvane -- COMMAND), started through
// StartCommand on the real worker and on batch files: its code, its words
// as the C runtime reads them back, its standard output, the suspended
// start, and the capture taking it in before it runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/process_services.h"
#include "tests/platform_windows/child_process.h"

namespace {

struct Words {
  std::vector<std::wstring> text;
  std::vector<WCHAR*> pointers;
  explicit Words(std::vector<std::wstring> words) : text(std::move(words)) {
    for (std::wstring& word : text) pointers.push_back(word.data());
  }
  WCHAR* const* data() const { return pointers.data(); }
  int count() const { return static_cast<int>(pointers.size()); }
};

DWORD ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}

// The command's end and code; 0xFFFFFFFF when it did not end in time.
DWORD WaitForCode(HANDLE process) {
  if (WaitForSingleObject(process, Patience) != WAIT_OBJECT_0) return 0xFFFFFFFFu;
  return ExitCodeOf(process);
}

std::wstring ScratchFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"tolvane command " +
                        std::to_wstring(GetCurrentProcessId()) + L" " + name + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != 0xFFFFFFFFu; }

void WriteText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Runs the words as the command with this program's standard output sent
// to a pipe (not inheritable, as a program may be given it), and gives
// what the command wrote there, line by line, and its code.
std::vector<std::string> RunWithOutput(const Words& words, DWORD* code) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return {"no pipe"};
  HANDLE ownOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, write);
  DWORD pid = 0;
  HANDLE command = StartCommand(words.data(), words.count(), FALSE, &pid);
  SetStdHandle(STD_OUTPUT_HANDLE, ownOutput);
  CloseHandle(write);
  if (command == nullptr) {
    CloseHandle(read);
    return {"not started: " + std::to_string(GetLastError())};
  }
  std::string output;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got != 0)
    output.append(buffer, got);
  CloseHandle(read);
  *code = WaitForCode(command);
  CloseHandle(command);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(Command, GivesItsExitCodeAndPid) {
  const Words words({WorkerPath(), L"brief", L"0", L"42"});
  DWORD pid = 0;
  HANDLE command = StartCommand(words.data(), words.count(), FALSE, &pid);
  ASSERT_NE(command, nullptr) << GetLastError();
  EXPECT_EQ(GetProcessId(command), pid);
  EXPECT_EQ(WaitForCode(command), 42u);
  CloseHandle(command);
}

TEST(Command, WordsArriveIntactAndItWritesToTheProgramsOutput) {
  const std::vector<std::wstring> arguments{
      L"two words", L"",         L"say \"hi\"", L"tab\there", L"back\\slash", L"ends with\\",
      L"\\\"",      L"a\\\\\"b", L"plain",      L"\"",        L"trailing\\\\"};
  std::vector<std::wstring> all{WorkerPath(), L"print-args"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  DWORD code = 0;
  const std::vector<std::string> lines = RunWithOutput(Words(all), &code);
  std::vector<std::string> expected{std::to_string(arguments.size())};
  for (const std::wstring& argument : arguments) {
    std::string line(1, '[');
    line.append(argument.begin(), argument.end());
    line += ']';
    expected.push_back(line);
  }
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(code, 0u);
}

// Output sent to a file, as with "tolvane -- build.bat > build.log": the
// command writes where the program has got to, and the program goes on
// after what the command wrote.
TEST(Command, OutputToAFileIsSharedInTurn) {
  const std::wstring folder = ScratchFolder(L"file");
  const std::wstring path = folder + L"output.txt";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "before\n", 7, &written, nullptr);
  HANDLE ownOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  const Words words({WorkerPath(), L"print-args", L"x"});
  DWORD pid = 0;
  HANDLE command = StartCommand(words.data(), words.count(), FALSE, &pid);
  SetStdHandle(STD_OUTPUT_HANDLE, ownOutput);
  ASSERT_NE(command, nullptr) << GetLastError();
  EXPECT_EQ(WaitForCode(command), 0u);
  CloseHandle(command);
  WriteFile(file, "after\n", 6, &written, nullptr);
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char buffer[256];
  DWORD read = 0;
  ReadFile(file, buffer, sizeof buffer, &read, nullptr);
  CloseHandle(file);
  std::string text(buffer, read);
  for (std::size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
  EXPECT_EQ(text, "before\n1\n[x]\nafter\n");
  DeleteFileW(path.c_str());
  RemoveDirectoryW(folder.c_str());
}

// The program's name is quoted as the system splits it off: a folder with a
// blank in its name.
TEST(Command, AProgramInAFolderWithABlankStarts) {
  const std::wstring folder = ScratchFolder(L"blank");
  const std::wstring copy = folder + WorkerName();
  ASSERT_TRUE(CopyFileW(WorkerPath().c_str(), copy.c_str(), FALSE));
  const Words words({copy, L"brief", L"0", L"43"});
  DWORD pid = 0;
  HANDLE command = StartCommand(words.data(), words.count(), FALSE, &pid);
  ASSERT_NE(command, nullptr) << GetLastError();
  EXPECT_EQ(WaitForCode(command), 43u);
  CloseHandle(command);
  DeleteFileW(copy.c_str());
  RemoveDirectoryW(folder.c_str());
}

// A batch file runs as cmd runs it: each step in turn, its words as %1...,
// and its code from exit /b.
TEST(Command, ABatchFileRunsThroughTheCommandInterpreter) {
  const std::wstring folder = ScratchFolder(L"batch");
  const std::wstring batch = folder + L"steps.bat";
  const std::wstring marker = folder + L"marker.txt";
  WriteText(batch,
            "@echo off\r\n"
            "set STEP=one\r\n"
            "echo %STEP%> \"%~dp0marker.txt\"\r\n"
            "if not \"%~1\"==\"two words\" exit /b 3\r\n"
            "if not \"%~2\"==\"plain\" exit /b 4\r\n"
            "if not \"%~3\"==\"a&b|c\" exit /b 5\r\n"
            "exit /b 7\r\n");
  // An unquoted & or | would have cmd run a second command.
  const Words words({batch, L"two words", L"plain", L"a&b|c"});
  DWORD pid = 0;
  HANDLE command = StartCommand(words.data(), words.count(), FALSE, &pid);
  ASSERT_NE(command, nullptr) << GetLastError();
  EXPECT_EQ(WaitForCode(command), 7u);
  CloseHandle(command);
  EXPECT_TRUE(Exists(marker));
  DeleteFileW(marker.c_str());
  DeleteFileW(batch.c_str());
  RemoveDirectoryW(folder.c_str());
}

// A bare name is looked for as the system looks for it, with ".exe" added:
// the command interpreter in the system folder.
TEST(Command, ABareNameIsFoundInTheSystemFolders) {
  const Words words({L"cmd", L"/c", L"exit 3"});
  DWORD pid = 0;
  HANDLE command = StartCommand(words.data(), words.count(), FALSE, &pid);
  ASSERT_NE(command, nullptr) << GetLastError();
  EXPECT_EQ(WaitForCode(command), 3u);
  CloseHandle(command);
}

TEST(Command, ASuspendedCommandRunsNothingUntilResumed) {
  const std::wstring folder = ScratchFolder(L"suspended");
  const std::wstring marker = folder + L"marker.txt";
  const Words words({WorkerPath(), L"create-file", marker, L"5"});
  DWORD pid = 0;
  HANDLE command = StartCommand(words.data(), words.count(), TRUE, &pid);
  ASSERT_NE(command, nullptr) << GetLastError();
  Sleep(1000);
  EXPECT_FALSE(Exists(marker));
  EXPECT_EQ(WaitForSingleObject(command, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ResumeCommand();
  EXPECT_EQ(WaitForCode(command), 5u);
  EXPECT_TRUE(Exists(marker));
  CloseHandle(command);
  DeleteFileW(marker.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(Command, AMissingProgramIsNotFound) {
  const Words words({L"tolvane_no_such_program", L"word"});
  DWORD pid = 0;
  SetLastError(0);
  EXPECT_EQ(StartCommand(words.data(), words.count(), FALSE, &pid), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

bool InSomeJob(HANDLE process) {
  BOOL inJob = FALSE;
  return IsProcessInJob(process, nullptr, &inJob) && inJob;
}

// The command's capture reports and those of the processes below it, by
// PID, until the command and its child have ended.
struct Reports {
  std::map<DWORD, CAPTURED_PROCESS> started;
  std::map<DWORD, CAPTURED_PROCESS> ended;
};

void Collect(Reports* reports) {
  CAPTURED_PROCESS report;
  while (NextCapturedProcess(&report)) {
    if (report.Report == CAPTURE_STARTED) reports->started[report.ProcessID] = report;
    if (report.Report == CAPTURE_ENDED) reports->ended[report.ProcessID] = report;
  }
}

// -ev with the program as the tree's root: the command, started suspended
// and joined before its first instruction, is in the job from the start,
// and once resumed it and its child are reported with their codes. Joined
// with no creation time, it is the capture's to report.
TEST(Command, ASuspendedCommandJoinedToTheCaptureIsReportedWithItsChild) {
  const WCHAR* reason = nullptr;
  ASSERT_TRUE(StartProcessCapture(GetCurrentProcessId(), &reason)) << reason;
  Reports reports;
  Collect(&reports);  // what earlier tests left
  reports = Reports{};

  const Words words({WorkerPath(), L"brief", L"300", L"9", L"200", L"8"});
  DWORD pid = 0;
  HANDLE command = StartCommand(words.data(), words.count(), TRUE, &pid);
  ASSERT_NE(command, nullptr) << GetLastError();
  JoinProcessCapture(pid, FILETIME{});
  EXPECT_TRUE(InSomeJob(command));
  ResumeCommand();
  EXPECT_EQ(WaitForCode(command), 9u);

  DWORD child = 0;
  const bool complete = WaitUntil(
      [&] {
        Collect(&reports);
        for (const auto& [childPid, report] : reports.ended)
          if (report.ParentID == pid) child = childPid;
        return reports.ended.count(pid) != 0 && child != 0;
      },
      Patience);
  EXPECT_TRUE(complete) << reports.ended.size() << " ends reported";
  if (reports.ended.count(pid) != 0) {
    const CAPTURED_PROCESS& end = reports.ended[pid];
    EXPECT_EQ(end.ExitCode, 9u);
    EXPECT_EQ(_wcsicmp(end.ExeName, WorkerName().c_str()), 0) << end.ExeName;
    EXPECT_NE(end.CreationTime.dwHighDateTime, 0u);
  }
  if (child != 0) {
    EXPECT_EQ(reports.ended[child].ExitCode, 8u);
    EXPECT_EQ(_wcsicmp(reports.ended[child].ExeName, WorkerName().c_str()), 0);
  }
  CloseHandle(command);
}

// A process outside the job (broken away from it), created suspended: the
// capture's join puts it in the job before it runs, so that the children
// it starts are born in the job and reported.
TEST(Command, JoiningASuspendedProcessFromOutsideTheJobPutsItInTheJob) {
  const WCHAR* reason = nullptr;
  ASSERT_TRUE(StartProcessCapture(GetCurrentProcessId(), &reason)) << reason;
  Reports reports;
  Collect(&reports);
  reports = Reports{};

  std::wstring line = L"\"" + WorkerPath() + L"\" brief 300 11 200 12";
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(WorkerPath().c_str(), writable.data(), nullptr, nullptr, FALSE,
                             CREATE_SUSPENDED | CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS,
                             nullptr, nullptr, &startup, &started))
      << GetLastError();
  EXPECT_FALSE(InSomeJob(started.hProcess)) << "it did not break away";
  FILETIME creation, exit, kernel, user;
  ASSERT_TRUE(GetProcessTimes(started.hProcess, &creation, &exit, &kernel, &user));
  JoinProcessCapture(started.dwProcessId, creation);
  EXPECT_TRUE(InSomeJob(started.hProcess));
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  EXPECT_EQ(WaitForCode(started.hProcess), 11u);

  DWORD child = 0;
  WaitUntil(
      [&] {
        Collect(&reports);
        for (const auto& [childPid, report] : reports.ended)
          if (report.ParentID == started.dwProcessId) child = childPid;
        return child != 0;
      },
      Patience);
  ASSERT_NE(child, 0u) << "the child was not reported";
  EXPECT_EQ(reports.ended[child].ExitCode, 12u);
  // Joined with its creation time, the process is the joiner's to record.
  EXPECT_EQ(reports.ended.count(started.dwProcessId), 0u);
  CloseHandle(started.hProcess);
}

}  // namespace
