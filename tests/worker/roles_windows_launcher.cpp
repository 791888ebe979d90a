// The worker as Tolvane.exe's parent, for the end-to-end runs and the
// benchmark under Wine, where "start" runs through a program of its own and
// the processes it starts are not the batch's:
//
//   tolvane_worker.exe launch [--siblings <count> | --burst | --sequence <count>]
//                             [Tolvane's options...]
//       starts a copy of itself in the parent role below, waits for it and
//       ends with its code. Wine starts the console host of a terminal as a
//       child of the first program in it: the copy has no such child;
//   tolvane_worker.exe parent [--siblings <count>] [Tolvane's options...]
//       starts the siblings and then Tolvane.exe (beside this program) as its
//       own children in its console, so that Tolvane finds this program as
//       its parent and the siblings as its only siblings; waits for Tolvane to
//       end and writes its exit code and a line break to rc.txt in the
//       current folder. Without --siblings there are two siblings, which end
//       with codes 2 and 7 once the files release-2 and release-7 appear in
//       the current folder; with it, count siblings that end with code 0 once
//       release-siblings appears there. The siblings run no code while they
//       wait (role wait-event);
//   tolvane_worker.exe parent --burst [Tolvane's options...]
//       as parent, with no siblings: once the file release-burst appears,
//       starts a copy of itself in the burst role as its own child, born after
//       Tolvane started and so in whatever job Tolvane put this program in;
//       waits for it before ending;
//   tolvane_worker.exe parent --sequence <count> [Tolvane's options...]
//       as --burst, with the role "sequence <count>": a parent that starts
//       count instant children one after another;
//   tolvane_worker.exe wait-event <event name> <exit code>
//       ends with the code once the named event is set.

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base_types.h"
#include "tests/platform_windows/child_process.h"
#include "tests/worker/roles_windows_launcher.h"

namespace {

// A sibling ends when the test says so, by creating its release file: the
// test then knows the bounds of its lifetime.
struct Sibling {
  const wchar_t* release;
  const wchar_t* exitCode;
};

const Sibling EndToEndSiblings[] = {{L"release-2", L"2"}, {L"release-7", L"7"}};
const Sibling CountedSibling = {L"release-siblings", L"0"};

// Nothing this program waits for takes this long unless something is wrong.
constexpr DWORD ReleasePatience = 10 * 60 * 1000;

int WaitForEvent(const std::wstring& eventName, const wchar_t* exitCode) {
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, eventName.c_str());
  if (release == nullptr) return 200;
  const DWORD waited = WaitForSingleObject(release, ReleasePatience);
  CloseHandle(release);
  return waited == WAIT_OBJECT_0 ? std::wcstol(exitCode, nullptr, 10) : 205;
}

// One argument as the C runtime's parser reads it back: quoted when it
// holds a blank, backslashes doubled only where a quote follows them.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += unit;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// Whatever this program starts ends with it, even when it is killed: a
// failed run leaves no Tolvane behind in a shared Wine prefix. This program
// stays out of the job: Wine's server fails when a member of such a job
// ends it.
HANDLE JobThatEndsWithUs() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Starts program in this console, with no handles inherited, and in job
// when there is one (what it starts is then in the job too).
HANDLE Start(const std::wstring& program, const std::wstring& arguments, HANDLE job) {
  std::wstring commandLine = Quoted(program) + arguments;
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, FALSE,
                      job != nullptr ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup, &started))
    return nullptr;
  if (job != nullptr) {
    AssignProcessToJobObject(job, started.hProcess);
    ResumeThread(started.hThread);
  }
  CloseHandle(started.hThread);
  return started.hProcess;
}

// Written whole under a second name and then renamed, so that a reader never
// sees part of it.
bool WriteExitCode(DWORD code) {
  const std::string text = std::to_string(code) + "\n";
  HANDLE file = CreateFileW(L"rc.txt.part", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool wrote =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  CloseHandle(file);
  return wrote && MoveFileExW(L"rc.txt.part", L"rc.txt", MOVEFILE_REPLACE_EXISTING);
}

std::wstring Arguments(int first, int argc, char** argv) {
  std::wstring arguments;
  for (int i = first; i < argc; ++i) arguments += L" " + Quoted(Widen(argv[i]));
  return arguments;
}

int Launch(int argc, char** argv) {
  HANDLE job = JobThatEndsWithUs();
  HANDLE parent = Start(OwnPath(), L" parent" + Arguments(2, argc, argv), job);
  DWORD code = 204;
  if (parent != nullptr) {
    WaitForSingleObject(parent, INFINITE);
    GetExitCodeProcess(parent, &code);
    CloseHandle(parent);
  }
  if (job != nullptr) CloseHandle(job);
  return static_cast<int>(code);
}

bool FileExists(const wchar_t* name) { return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES; }

// One release: its file, and either the event its siblings wait on or the
// command line it starts.
struct Release {
  const wchar_t* file;
  HANDLE event;
  std::wstring program;
  std::wstring arguments;
  bool done;
};

// Acts on every release whose file has appeared, once; the processes
// started go to started. True once all are done.
bool ReleaseWhatAppeared(std::vector<Release>* releases, std::vector<HANDLE>* started) {
  bool all = true;
  for (Release& release : *releases) {
    if (release.done) continue;
    if (FileExists(release.file)) {
      if (release.event != nullptr) {
        SetEvent(release.event);
        CloseHandle(release.event);
        release.event = nullptr;
      } else {
        HANDLE process = Start(release.program, release.arguments, nullptr);
        if (process != nullptr) started->push_back(process);
      }
      release.done = true;
    } else {
      all = false;
    }
  }
  return all;
}

// Waits for Tolvane to end, meanwhile releasing siblings as their files
// appear: woken by a change in the current folder, or every 100 ms where
// such a change cannot be watched.
void WatchReleasesUntilEnd(HANDLE tolvane, std::vector<Release>* releases,
                           std::vector<HANDLE>* started) {
  HANDLE change = FindFirstChangeNotificationW(L".", FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  if (change == INVALID_HANDLE_VALUE) change = nullptr;
  bool allReleased = ReleaseWhatAppeared(releases, started);
  for (;;) {
    if (allReleased || change == nullptr) {
      if (WaitForSingleObject(tolvane, allReleased ? INFINITE : 100) == WAIT_OBJECT_0) break;
    } else {
      const HANDLE handles[] = {tolvane, change};
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
      FindNextChangeNotification(change);
    }
    allReleased = ReleaseWhatAppeared(releases, started);
  }
  if (change != nullptr) FindCloseChangeNotification(change);
}

int BeTolvanesParent(int argc, char** argv) {
  int firstOption = 2;
  std::vector<Sibling> siblings(std::begin(EndToEndSiblings), std::end(EndToEndSiblings));
  std::vector<Release> releases;
  if (argc >= 4 && std::strcmp(argv[2], "--siblings") == 0) {
    siblings.assign(std::strtoul(argv[3], nullptr, 10), CountedSibling);
    firstOption = 4;
  } else if (argc >= 3 && std::strcmp(argv[2], "--burst") == 0) {
    siblings.clear();
    releases.push_back(Release{L"release-burst", nullptr, OwnPath(), L" burst", false});
    firstOption = 3;
  } else if (argc >= 4 && std::strcmp(argv[2], "--sequence") == 0) {
    siblings.clear();
    releases.push_back(
        Release{L"release-burst", nullptr, OwnPath(), L" sequence " + Widen(argv[3]), false});
    firstOption = 4;
  }
  const std::wstring eventPrefix = L"tolvane_worker_" + std::to_wstring(GetCurrentProcessId());
  std::vector<HANDLE> started;
  for (const Sibling& sibling : siblings) {
    const std::wstring eventName = eventPrefix + L"_" + sibling.release;
    bool known = false;
    for (const Release& release : releases) known = known || release.file == sibling.release;
    if (!known) {
      HANDLE event = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
      if (event == nullptr) return 201;
      releases.push_back(Release{sibling.release, event, L"", L"", false});
    }
    HANDLE process =
        Start(OwnPath(), L" wait-event " + eventName + L" " + sibling.exitCode, nullptr);
    if (process == nullptr) return 201;
    started.push_back(process);
  }
  HANDLE tolvane = Start(TolvanePath(), Arguments(firstOption, argc, argv), nullptr);
  if (tolvane == nullptr) return 202;
  WatchReleasesUntilEnd(tolvane, &releases, &started);

  int result = 0;
  DWORD code = 0;
  if (WaitForSingleObject(tolvane, 0) != WAIT_OBJECT_0 || !GetExitCodeProcess(tolvane, &code) ||
      !WriteExitCode(code))
    result = 203;
  CloseHandle(tolvane);
  // Siblings not yet released end here, with this program's events.
  for (Release& release : releases) {
    if (release.done || release.event == nullptr) continue;
    SetEvent(release.event);
    CloseHandle(release.event);
  }
  for (HANDLE process : started) {
    WaitForSingleObject(process, ReleasePatience);
    CloseHandle(process);
  }
  return result;
}

}  // namespace

int RunLauncher(int argc, char** argv) { return Launch(argc, argv); }

int RunTolvanesParent(int argc, char** argv) { return BeTolvanesParent(argc, argv); }

int RunEventWaiter(int argc, char** argv) {
  if (argc != 4) return 200;
  return WaitForEvent(Widen(argv[2]), Widen(argv[3]).c_str());
}
