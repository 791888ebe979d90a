// The processes the tests start, Tolvane.exe and the worker in one of its
// roles, and the small waits around them.
#pragma once

#include <functional>
#include <string>

#include "platform/base_types.h"

std::wstring OwnPath();
// Tolvane.exe and the worker are built beside the test executable.
std::wstring TolvanePath();
std::wstring WorkerPath();
std::wstring WorkerName();

std::wstring Widen(const std::string& ascii);

struct Child {
  HANDLE process = nullptr;
  DWORD pid = 0;
  HANDLE input = nullptr;   // our end of its standard input pipe, when it has one
  HANDLE output = nullptr;  // our end of its standard output and error pipe, when captured
};

// How the child's standard input is set up.
struct ChildInput {
  bool pipe = false;        // a new pipe whose writing end becomes Child::input
  HANDLE handle = nullptr;  // else this inheritable handle, or (null) what the system gives
};

// Starts program with arguments. With a pipe or a handle for standard
// input, standard output and error go together to a pipe read through
// Child::output. flags go to CreateProcessW as they are.
bool StartChild(const std::wstring& program, const std::wstring& arguments, ChildInput input,
                DWORD flags, Child* child);

// Releases what is still open of the child, ending it first if it runs.
void FinishChild(Child* child);

// A "sequence" worker's exit code, other than 4: one of these, plus the
// number of starts it tried again or the system's error of the start that
// failed three times.
constexpr DWORD SequenceTriedAgain = 0x20000;
constexpr DWORD SequenceCouldNotStart = 0x10000;

// The starts an ended "sequence" worker had to try again: under Wine a
// start fails now and then, and the process it left behind may be
// recorded, with a code no brief child has.
DWORD SequenceStartsRetried(HANDLE parent);

// Whether code is one a brief child of the burst or sequence roles ends with.
inline bool IsBriefChildCode(DWORD code) { return code >= 10 && code < 210; }

// Waits, polling, until condition holds or timeoutMs has passed.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// A generous bound for anything that is expected to happen.
constexpr DWORD Patience = 60000;
