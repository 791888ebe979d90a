/*
 * Starts and ends the tests' child processes and finds the executables beside the test program.
 * StartChild can wire the child's standard input to a new pipe or a given handle, and then joins
 * its standard output and error on one pipe read through Child::output. FinishChild terminates a
 * child still running and closes whatever handles remain, so StartChild's failure paths use it
 * too. WaitUntil polls a condition against a tick-count deadline.
 */
#include "tests/platform_windows/child_process.h"

#include <vector>

namespace {

void CloseIfOpen(HANDLE* handle) {
  if (*handle != nullptr) CloseHandle(*handle);
  *handle = nullptr;
}

bool MakePipe(HANDLE* ours, HANDLE* theirs, bool theyRead) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return false;
  *ours = theyRead ? write : read;
  *theirs = theyRead ? read : write;
  // Our end is made non-inheritable so the child gets only its own end of the pipe.
  SetHandleInformation(*ours, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

std::wstring OwnPath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

std::wstring OwnFolder() {
  const std::wstring path = OwnPath();
  // With no separator, npos + 1 wraps to 0 and the folder is empty.
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring TolvanePath() { return OwnFolder() + L"Tolvane.exe"; }

std::wstring WorkerName() { return L"tolvane_worker.exe"; }

std::wstring WorkerPath() { return OwnFolder() + WorkerName(); }

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

bool StartChild(const std::wstring& program, const std::wstring& arguments, ChildInput input,
                DWORD flags, Child* child) {
  *child = Child{};
  HANDLE childInput = input.handle;
  HANDLE childOutput = nullptr;
  const bool redirect = input.pipe || input.handle != nullptr;
  // childInput starts as the caller's handle and is replaced only when a new pipe is made.
  if (input.pipe && !MakePipe(&child->input, &childInput, true)) return false;
  if (redirect && !MakePipe(&child->output, &childOutput, false)) {
    FinishChild(child);
    // Only a pipe end made here is closed; a handle passed in stays the caller's.
    if (input.pipe) CloseHandle(childInput);
    return false;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (redirect) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childOutput;
  }
  // CreateProcessW may write into the command line, hence the writable copy.
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(0);
  PROCESS_INFORMATION started{};
  const BOOL ok =
      CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, redirect ? TRUE : FALSE,
                     flags, nullptr, nullptr, &startup, &started);
  // The child holds its own copies now.
  if (input.pipe) CloseHandle(childInput);
  if (childOutput != nullptr) CloseHandle(childOutput);
  if (!ok) {
    FinishChild(child);
    return false;
  }
  CloseHandle(started.hThread);
  child->process = started.hProcess;
  child->pid = started.dwProcessId;
  return true;
}

void FinishChild(Child* child) {
  if (child->process != nullptr && WaitForSingleObject(child->process, 0) == WAIT_TIMEOUT) {
    TerminateProcess(child->process, 1);
    WaitForSingleObject(child->process, Patience);
  }
  CloseIfOpen(&child->process);
  CloseIfOpen(&child->input);
  CloseIfOpen(&child->output);
}

DWORD SequenceStartsRetried(HANDLE parent) {
  DWORD code = 0;
  // Example: code 0x20003 gives 3; code 4 or the still-running code gives 0.
  if (!GetExitCodeProcess(parent, &code) || (code & 0xFFFF0000u) != SequenceTriedAgain) return 0;
  return code & 0xFFFFu;
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    // The condition is tested at least once, even with a timeout of zero, then every 20 ms.
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(20);
  }
}
