// Command lines read back from real processes: the words a child was
// started with, through each way of reading them; a line longer than what
// is read; a child that has ended; the capture's reports; and the steps of
// a batch file under the command interpreter.
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/command_words.h"
#include "platform/process_services.h"
#include "platform/windows/command_line_reading.h"
#include "tests/platform_windows/child_process.h"
#include "tests/support/word_list.h"

namespace {

using Words = WordList;
using ReadCommandLine = BOOL (*)(HANDLE, WCHAR*, DWORD, DWORD*, BOOL*);

struct Reader {
  const char* name;
  ReadCommandLine read;
};

const Reader Readers[] = {{"GetProcessCommandLine", GetProcessCommandLine},
                          {"GetCommandLineByQuery", GetCommandLineByQuery},
                          {"GetCommandLineFromParameters", GetCommandLineFromParameters}};

// Whether this system answers the command line's query class at all; a
// system without it says so for any process.
bool SystemHasTheQuery() {
  std::vector<ULONG_PTR> answer(0x10000 / sizeof(ULONG_PTR));
  ULONG length = 0;
  const NTSTATUS status = NtQueryInformationProcess(
      GetCurrentProcess(), static_cast<PROCESSINFOCLASS>(60), answer.data(), 0x10000, &length);
  std::printf("command line query class on this system: status 0x%08lX\n",
              static_cast<unsigned long>(status));
  return status == 0;
}

struct Read {
  bool ok = false;
  Words words;
  DWORD used = 0;
  BOOL cut = FALSE;
  bool untouched = false;  // when not ok: nothing written anywhere
};

Read ReadWith(ReadCommandLine read, HANDLE process) {
  std::vector<WCHAR> buffer(COMMAND_LINE_UNITS, L'#');
  Read result;
  DWORD used = 0xABCD;
  BOOL cut = 7;
  result.ok = read(process, buffer.data(), static_cast<DWORD>(buffer.size()), &used, &cut) != FALSE;
  if (!result.ok) {
    result.untouched = used == 0xABCD && cut == 7;
    for (const WCHAR unit : buffer) result.untouched = result.untouched && unit == L'#';
    return result;
  }
  result.used = used;
  result.cut = cut;
  if (used <= buffer.size()) result.words = WordsOf(buffer.data(), used);
  return result;
}

// The words the C runtime gives for the first units of a line.
Words SplitFirst(const std::wstring& line, std::size_t units) {
  const std::wstring first = line.substr(0, units);
  std::vector<WCHAR> buffer(first.size() + 2);
  const std::size_t used =
      SplitCommandLine(first.data(), first.size(), buffer.data(), buffer.size());
  return WordsOf(buffer.data(), used);
}

std::string Shown(const Words& words) { return ShownWords(words); }

// A worker that runs until released, started with its words as Tolvane
// starts a command.
struct HeldChild {
  HANDLE release = nullptr;
  HANDLE process = nullptr;
  DWORD pid = 0;
  Words words;
  std::wstring line;
};

// Every name of a run as long as the others, so that lines of a given
// length can be made.
std::wstring EventName(const wchar_t* what) {
  static int made = 0;
  wchar_t number[16];
  std::swprintf(number, 16, L"%05d", ++made);
  return L"tolvane_lines_" + std::to_wstring(GetCurrentProcessId()) + L"_" + number + L"_" + what;
}

bool StartHeld(const Words& extra, HeldChild* child) {
  const std::wstring readyName = EventName(L"ready");
  const std::wstring releaseName = EventName(L"release");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
  child->release = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
  child->words = {WorkerPath(), L"hold-words", readyName, releaseName};
  child->words.insert(child->words.end(), extra.begin(), extra.end());
  std::vector<WCHAR*> pointers;
  for (std::wstring& word : child->words) pointers.push_back(word.data());
  child->line = JoinCommandLine(pointers.data(), static_cast<int>(pointers.size()));
  child->process =
      StartCommand(pointers.data(), static_cast<int>(pointers.size()), FALSE, &child->pid);
  bool started = false;
  if (child->process != nullptr) {
    HANDLE both[] = {ready, child->process};
    started = WaitForMultipleObjects(2, both, FALSE, Patience) == WAIT_OBJECT_0;
  }
  CloseHandle(ready);
  return started;
}

DWORD ReleaseAndWait(HeldChild* child) {
  SetEvent(child->release);
  DWORD code = 0xFFFFFFFFu;
  if (child->process != nullptr && WaitForSingleObject(child->process, Patience) == WAIT_OBJECT_0)
    GetExitCodeProcess(child->process, &code);
  return code;
}

void Finish(HeldChild* child) {
  ReleaseAndWait(child);
  if (child->process != nullptr) CloseHandle(child->process);
  if (child->release != nullptr) CloseHandle(child->release);
  *child = HeldChild{};
}

HANDLE OpenAsTheScanDoes(DWORD pid) {
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
}

const Words TrickyWords = {L"two words",  L"",
                           L"say \"hi\"", L"tab\there",
                           L"trailing\\", L"C:\\dir with space\\",
                           L"a\\\\\"b",   L"\\\\server\\share",
                           L"&|<>^()",    L"\u00FCnic\u00F6de \u540D\u524D",
                           L"\U0001F600"};

TEST(CommandLines, ReadBackAsTheChildWasStarted) {
  const bool query = SystemHasTheQuery();
  HeldChild child;
  ASSERT_TRUE(StartHeld(TrickyWords, &child));
  HANDLE process = OpenAsTheScanDoes(child.pid);
  ASSERT_NE(process, nullptr);
  for (const Reader& reader : Readers) {
    const Read read = ReadWith(reader.read, process);
    std::printf("%s on a running child: %s\n", reader.name, read.ok ? "read" : "nothing");
    if (reader.read == GetCommandLineByQuery && !query) {
      EXPECT_FALSE(read.ok) << reader.name;
      EXPECT_TRUE(read.untouched) << reader.name;
      continue;
    }
    ASSERT_TRUE(read.ok) << reader.name;
    EXPECT_EQ(read.words, child.words) << reader.name << " gave " << Shown(read.words);
    EXPECT_EQ(read.cut, FALSE) << reader.name;
    std::size_t units = 0;
    for (const std::wstring& word : child.words) units += word.size() + 1;
    EXPECT_EQ(read.used, units) << reader.name;
  }
  CloseHandle(process);
  EXPECT_EQ(ReleaseAndWait(&child), 0u);
  Finish(&child);
}

// Lines at, just over and far over the units read: what is beyond them is
// left out, and the cut is told.
TEST(CommandLines, ALineLongerThanTheLimitIsCut) {
  const bool query = SystemHasTheQuery();
  const std::size_t limit = COMMAND_LINE_LIMIT / sizeof(WCHAR);
  HeldChild probe;
  ASSERT_TRUE(StartHeld({L"start"}, &probe));
  const std::size_t base = probe.line.size();
  Finish(&probe);
  // The long word starts at base + 1.
  const std::size_t room = limit - base - 1;
  const std::wstring pairs = L"\U0001F600\U0001F600";
  struct LongCase {
    const char* name;
    std::wstring word;
    bool cut;
    std::size_t read;  // units of the line that are kept
  };
  const LongCase cases[] = {
      {"at the limit", std::wstring(room, L'x'), false, limit},
      {"one over", std::wstring(room + 1, L'x'), true, limit},
      {"far over", std::wstring(30000 - base - 1, L'x'), true, limit},
      // The limit falls between the halves of a character, which goes.
      {"a character across the limit", std::wstring(room - 1, L'x') + pairs, true, limit - 1},
  };
  for (const LongCase& test : cases) {
    HeldChild child;
    ASSERT_TRUE(StartHeld({L"start", test.word}, &child));
    ASSERT_EQ(child.line.size(), base + 1 + test.word.size());
    HANDLE process = OpenAsTheScanDoes(child.pid);
    ASSERT_NE(process, nullptr);
    const Words expected = SplitFirst(child.line, test.read);
    for (const Reader& reader : Readers) {
      if (reader.read == GetCommandLineByQuery && !query) continue;
      const Read read = ReadWith(reader.read, process);
      ASSERT_TRUE(read.ok) << reader.name << " " << test.name;
      EXPECT_EQ(read.cut, test.cut ? TRUE : FALSE) << reader.name << " " << test.name;
      EXPECT_EQ(read.words, expected) << reader.name << " " << test.name;
      EXPECT_LE(read.used, COMMAND_LINE_UNITS);
    }
    CloseHandle(process);
    Finish(&child);
  }
}

// Whatever the system keeps of an ended process: its own line or nothing.
TEST(CommandLines, AnEndedChildGivesItsOwnLineOrNothing) {
  HeldChild child;
  ASSERT_TRUE(StartHeld({L"ended", L"two words"}, &child));
  HANDLE process = OpenAsTheScanDoes(child.pid);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(ReleaseAndWait(&child), 0u);
  for (const Reader& reader : Readers) {
    const Read read = ReadWith(reader.read, process);
    std::printf("%s on an ended child: %s\n", reader.name, read.ok ? "its line" : "nothing");
    if (read.ok)
      EXPECT_EQ(read.words, child.words) << reader.name << " gave " << Shown(read.words);
    else
      EXPECT_TRUE(read.untouched) << reader.name;
  }
  CloseHandle(process);
  Finish(&child);
}

// A 32-bit program cannot follow a 64-bit process's pointers, nor a
// 64-bit program a 32-bit process's block: its memory is never read. The
// query class, where the system has it, answers across widths.
TEST(CommandLines, AProcessOfTheOtherWidthIsNotReadFromItsMemory) {
  BOOL wow = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow);
  if (sizeof(void*) == 4 && !wow) GTEST_SKIP() << "a 32-bit system: no other width";
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  // The other width's command interpreter, past the folder redirection.
  const std::wstring other =
      std::wstring(windows) + (wow ? L"\\sysnative\\cmd.exe" : L"\\syswow64\\cmd.exe");
  if (GetFileAttributesW(other.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no command interpreter of the other width";
  // It waits for its input, which stays open, once it has shown its prompt.
  Child child;
  ASSERT_TRUE(StartChild(other, L"/k", ChildInput{true, nullptr}, 0, &child));
  char prompt[256];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(child.output, prompt, sizeof prompt, &got, nullptr));
  HANDLE process = OpenAsTheScanDoes(child.pid);
  ASSERT_NE(process, nullptr);
  BOOL itsWow = FALSE;
  IsWow64Process(process, &itsWow);
  EXPECT_NE(itsWow, wow);
  const Read fromMemory = ReadWith(GetCommandLineFromParameters, process);
  EXPECT_FALSE(fromMemory.ok);
  EXPECT_TRUE(fromMemory.untouched);
  const Read any = ReadWith(GetProcessCommandLine, process);
  std::printf("a process of the other width: %s\n", any.ok ? Shown(any.words).c_str() : "nothing");
  if (any.ok) {
    EXPECT_EQ(any.words, (Words{other, L"/k"}));
  } else {
    EXPECT_TRUE(any.untouched);
  }
  CloseHandle(process);
  FinishChild(&child);
}

TEST(CommandLines, NothingFromNoProcess) {
  for (const Reader& reader : Readers) {
    const Read read = ReadWith(reader.read, nullptr);
    EXPECT_FALSE(read.ok) << reader.name;
    EXPECT_TRUE(read.untouched) << reader.name;
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (const Reader& reader : Readers) {
    const Read read = ReadWith(reader.read, event);
    EXPECT_FALSE(read.ok) << reader.name;
    EXPECT_TRUE(read.untouched) << reader.name;
  }
  CloseHandle(event);
}

// A report of the capture and the line read for it when it was taken, as
// the record it makes would read it.
struct Seen {
  CAPTURED_PROCESS report;
  Read read;
};

// Takes the capture's reports, reading each one's line at once, until one
// is wanted or the patience runs out.
bool TakeReportsUntil(const std::function<bool(const CAPTURED_PROCESS&)>& wanted,
                      std::vector<Seen>* seen) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < Patience) {
    Seen next{};
    if (!NextCapturedProcess(&next.report)) {
      Sleep(20);
      continue;
    }
    std::vector<WCHAR> buffer(COMMAND_LINE_UNITS, L'#');
    DWORD used = 0xABCD;
    BOOL cut = 7;
    next.read.ok = GetCapturedCommandLine(&next.report, buffer.data(),
                                          static_cast<DWORD>(buffer.size()), &used, &cut) != FALSE;
    if (next.read.ok) {
      next.read.used = used;
      next.read.cut = cut;
      for (DWORD at = 0; at < used;) {
        std::wstring word(buffer.data() + at);
        at += static_cast<DWORD>(word.size()) + 1;
        next.read.words.push_back(word);
      }
    } else {
      next.read.untouched = used == 0xABCD && cut == 7 && buffer[0] == L'#';
    }
    seen->push_back(next);
    if (wanted(next.report)) return true;
  }
  return false;
}

void Show(const std::vector<Seen>& seen) {
  for (const Seen& item : seen) {
    std::string name;
    for (const WCHAR* p = item.report.ExeName; *p != 0; ++p)
      name += *p < 0x80 ? static_cast<char>(*p) : '?';
    std::printf("  %s pid %lu parent %lu %s: %s\n",
                item.report.Report == CAPTURE_STARTED ? "start" : "end  ",
                static_cast<unsigned long>(item.report.ProcessID),
                static_cast<unsigned long>(item.report.ParentID), name.c_str(),
                item.read.ok ? Shown(item.read.words).c_str() : "(no line)");
  }
}

bool StartCapture() {
  const WCHAR* reason = nullptr;
  return StartProcessCapture(GetCurrentProcessId(), &reason) != FALSE;
}

TEST(CommandLines, TheCaptureReadsThroughItsHandleWhileTheProcessRuns) {
  ASSERT_TRUE(StartCapture());
  HeldChild child;
  ASSERT_TRUE(StartHeld({L"captured", L"two words"}, &child));
  std::vector<Seen> seen;
  ASSERT_TRUE(TakeReportsUntil(
      [&](const CAPTURED_PROCESS& report) {
        return report.ProcessID == child.pid && report.Report == CAPTURE_STARTED;
      },
      &seen));
  const Seen started = seen.back();
  ASSERT_TRUE(started.read.ok);
  EXPECT_EQ(started.read.words, child.words) << Shown(started.read.words);

  // Once the line the capture kept is taken, a report reads through the
  // capture's handle while the process runs.
  CAPTURED_PROCESS again = started.report;
  std::vector<WCHAR> words(COMMAND_LINE_UNITS, L'#');
  DWORD wordsUsed = 0;
  BOOL wordsCut = TRUE;
  ASSERT_TRUE(GetCapturedCommandLine(&again, words.data(), static_cast<DWORD>(words.size()),
                                     &wordsUsed, &wordsCut));
  EXPECT_EQ(wordsCut, FALSE);
  EXPECT_EQ(Words(1, std::wstring(words.data())), Words(1, child.words[0]));

  // A report of another process that held the PID: never this one's line.
  CAPTURED_PROCESS other = started.report;
  other.CreationTime.dwLowDateTime ^= 1;
  std::vector<WCHAR> buffer(COMMAND_LINE_UNITS, L'#');
  DWORD used = 0;
  BOOL cut = FALSE;
  EXPECT_FALSE(GetCapturedCommandLine(&other, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      &used, &cut));
  EXPECT_EQ(buffer[0], L'#');

  EXPECT_EQ(ReleaseAndWait(&child), 0u);
  ASSERT_TRUE(TakeReportsUntil(
      [&](const CAPTURED_PROCESS& report) {
        return report.ProcessID == child.pid && report.Report == CAPTURE_ENDED;
      },
      &seen));
  // The capture has let its handle go by the end report.
  const Seen ended = seen.back();
  if (ended.read.ok)
    EXPECT_EQ(ended.read.words, child.words) << Shown(ended.read.words);
  else
    EXPECT_TRUE(ended.read.untouched);
  std::printf("the capture's reports:\n");
  Show(seen);
  Finish(&child);
}

void WriteText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t unit : text) narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
  return narrow;
}

// Brief workers under the capture: each line read is the process's own
// (its code is among its words: "brief <ms> <code>"), and how many could
// be read before their processes ended is shown.
struct BriefRun {
  const char* name;
  const wchar_t* role;
  std::size_t processes;  // brief ones below the worker started
};

void PrintTo(const BriefRun& run, std::ostream* out) { *out << run.name; }

class BriefWorkers : public ::testing::TestWithParam<BriefRun> {};

TEST_P(BriefWorkers, EachLineReadIsItsOwn) {
  ASSERT_TRUE(StartCapture());
  Child parent;
  ASSERT_TRUE(StartChild(WorkerPath(), GetParam().role, ChildInput{}, DETACHED_PROCESS, &parent));
  std::vector<Seen> seen;
  ASSERT_TRUE(TakeReportsUntil(
      [&](const CAPTURED_PROCESS& report) {
        return report.ProcessID == parent.pid && report.Report == CAPTURE_ENDED;
      },
      &seen));
  // The worker's tree alone: reports of earlier tests may still come.
  std::set<DWORD> tree{parent.pid};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Seen& item : seen)
      if (tree.count(item.report.ParentID) != 0 && tree.insert(item.report.ProcessID).second)
        grew = true;
  }
  // The line a process's record would get: its first report's.
  std::map<DWORD, Read> lines;
  std::map<DWORD, DWORD> codes;
  for (const Seen& item : seen) {
    if (item.report.ProcessID == parent.pid || tree.count(item.report.ProcessID) == 0) continue;
    if (lines.count(item.report.ProcessID) == 0 || !lines[item.report.ProcessID].ok)
      lines[item.report.ProcessID] = item.read;
    if (item.report.Report == CAPTURE_ENDED) codes[item.report.ProcessID] = item.report.ExitCode;
  }
  DWORD leftBehind = 0;
  for (const auto& [pid, code] : codes)
    if (!IsBriefChildCode(code)) ++leftBehind;
  EXPECT_LE(leftBehind, SequenceStartsRetried(parent.process));
  std::size_t read = 0;
  for (const auto& [pid, line] : lines) {
    if (!line.ok || (codes.count(pid) != 0 && !IsBriefChildCode(codes[pid]))) continue;
    ++read;
    ASSERT_GE(line.words.size(), 4u) << Shown(line.words);
    EXPECT_EQ(line.words[1], L"brief");
    ASSERT_EQ(codes.count(pid), 1u);
    EXPECT_EQ(line.words[3], std::to_wstring(codes[pid])) << Shown(line.words);
  }
  EXPECT_EQ(codes.size() - leftBehind, GetParam().processes);
  std::printf("%s: %u of %u brief processes carry their lines\n", GetParam().name,
              static_cast<unsigned>(read), static_cast<unsigned>(codes.size() - leftBehind));
  FinishChild(&parent);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, BriefWorkers,
                         ::testing::Values(BriefRun{"a burst", L"burst", 27},
                                           BriefRun{"a sequence", L"sequence 100", 100}));

// A batch file's steps, under the capture: one too brief for anything but
// the capture's first look, then one that waits. Each line read is the
// process's own; the step that waits is always read. How the batch file
// is started: as Tolvane starts one (the system puts the command
// interpreter in front), or through cmd /c.
struct BatchStart {
  const char* name;
  bool throughCmd;
};

void PrintTo(const BatchStart& start, std::ostream* out) { *out << start.name; }

class BatchSteps : public ::testing::TestWithParam<BatchStart> {};

TEST_P(BatchSteps, CarryTheirOwnLines) {
  ASSERT_TRUE(StartCapture());
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder =
      std::wstring(temp) + L"tolvane lines " + std::to_wstring(GetCurrentProcessId()) + L"\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring batch = folder + L"steps.bat";
  const std::wstring readyName = EventName(L"ready");
  const std::wstring releaseName = EventName(L"release");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
  WriteText(batch, "@cmd /c exit 3\r\n@\"" + Narrow(WorkerPath()) + "\" hold-words " +
                       Narrow(readyName) + " " + Narrow(releaseName) +
                       " \"step word\" plain\r\n@exit /b 5\r\n");
  Words start = GetParam().throughCmd ? Words{L"cmd", L"/c", batch} : Words{batch, L"two words"};
  std::vector<WCHAR*> pointers;
  for (std::wstring& word : start) pointers.push_back(word.data());
  DWORD pid = 0;
  HANDLE command = StartCommand(pointers.data(), static_cast<int>(pointers.size()), FALSE, &pid);
  ASSERT_NE(command, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready, Patience), WAIT_OBJECT_0);

  std::vector<Seen> seen;
  ASSERT_TRUE(TakeReportsUntil(
      [&](const CAPTURED_PROCESS& report) {
        return report.Report == CAPTURE_STARTED &&
               _wcsicmp(report.ExeName, WorkerName().c_str()) == 0;
      },
      &seen));
  const Read step = seen.back().read;
  ASSERT_TRUE(step.ok);
  const Words stepWords = {L"hold-words", readyName, releaseName, L"step word", L"plain"};
  ASSERT_GE(step.words.size(), stepWords.size() + 1) << Shown(step.words);
  EXPECT_EQ(Words(step.words.end() - stepWords.size(), step.words.end()), stepWords)
      << Shown(step.words);

  // The command interpreter itself, read through the handle it was
  // started with: through cmd /c, its line as it was written.
  const Read interpreter = ReadWith(GetProcessCommandLine, command);
  ASSERT_TRUE(interpreter.ok);
  if (GetParam().throughCmd) {
    EXPECT_EQ(interpreter.words, start) << Shown(interpreter.words);
  }

  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(command, Patience), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(command, &code);
  EXPECT_EQ(code, 5u);
  TakeReportsUntil(
      [&](const CAPTURED_PROCESS& report) {
        return report.ProcessID == pid && report.Report == CAPTURE_ENDED;
      },
      &seen);
  int briefRead = 0;
  for (const Seen& item : seen) {
    const bool brief =
        item.report.ParentID == pid && _wcsicmp(item.report.ExeName, L"cmd.exe") == 0;
    if (!brief || !item.read.ok) continue;
    ++briefRead;
    EXPECT_EQ(item.read.words, (Words{L"cmd", L"/c", L"exit", L"3"})) << Shown(item.read.words);
  }
  std::printf("%s: the interpreter's line %s; the brief step's line %s; the capture's reports:\n",
              GetParam().name, Shown(interpreter.words).c_str(),
              briefRead != 0 ? "read" : "not read");
  Show(seen);
  CloseHandle(command);
  CloseHandle(ready);
  CloseHandle(release);
  DeleteFileW(batch.c_str());
  RemoveDirectoryW(folder.c_str());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, BatchSteps,
                         ::testing::Values(BatchStart{"as a command", false},
                                           BatchStart{"through cmd /c", true}));

}  // namespace
