// Command lines of other processes, and how a process ended.
//
// Windows keeps a process's command line as one string in its parameters
// block, in the process's own memory. Windows 8.1 and later hand it out to
// anyone who may query the process; before that it is read from the
// memory, which needs PROCESS_VM_READ and knowledge of the block's layout,
// and which only a process of the same width can follow (a 32-bit program
// cannot read a 64-bit process's pointers).
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/command_words.h"
#include "platform/process_services.h"
#include "platform/windows/captured_command_lines.h"
#include "platform/windows/command_line_reading.h"

namespace {

// ProcessCommandLineInformation, which MinGW-w64's winternl.h does not
// name.
const PROCESSINFOCLASS CommandLineClass = static_cast<PROCESSINFOCLASS>(60);

// What a system before Windows 8.1 (and Wine) answers for that class: it
// is not asked again.
constexpr NTSTATUS UnknownClass = static_cast<NTSTATUS>(0xC0000003L);
std::atomic<bool> queryMissing{false};

// Set in RTL_USER_PROCESS_PARAMETERS.Flags once the process's start has
// turned the block's string offsets into addresses; until then each Buffer
// counts from the block's start.
constexpr ULONG ParametersNormalized = 0x01;
constexpr std::size_t ParametersFlagsOffset = 8;

constexpr std::size_t LineUnits = COMMAND_LINE_LIMIT / sizeof(WCHAR);

bool IsHighSurrogate(WCHAR unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The words of the line's first units, of length in all. A cut never
// splits a character into its halves.
BOOL SplitRead(const WCHAR* line, std::size_t read, std::size_t length, WCHAR* words, DWORD size,
               DWORD* used, BOOL* cut) {
  const bool longer = length > read;
  if (longer && read > 0 && IsHighSurrogate(line[read - 1])) --read;
  const std::size_t written = SplitCommandLine(line, read, words, size);
  if (written == 0) return FALSE;
  *used = static_cast<DWORD>(written);
  *cut = longer ? TRUE : FALSE;
  return TRUE;
}

ULONGLONG CreationOf(HANDLE process) {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
}

bool ReadExactly(HANDLE process, const void* address, void* into, std::size_t size) {
  SIZE_T got = 0;
  return ReadProcessMemory(process, address, into, size, &got) && got == size;
}

const void* Offset(const void* base, std::uintptr_t offset) {
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(base) + offset);
}

bool SameWidthAsThisProgram(HANDLE process) {
  BOOL own = FALSE;
  BOOL its = FALSE;
  return IsWow64Process(GetCurrentProcess(), &own) && IsWow64Process(process, &its) && own == its;
}

// The line from the parameters block of the process of reader, a handle
// with PROCESS_VM_READ.
BOOL ReadParameters(HANDLE reader, WCHAR* words, DWORD size, DWORD* used, BOOL* cut) {
  PROCESS_BASIC_INFORMATION basic;
  ULONG length = 0;
  if (NtQueryInformationProcess(reader, ProcessBasicInformation, &basic, sizeof basic, &length) !=
          0 ||
      basic.PebBaseAddress == nullptr)
    return FALSE;
  PRTL_USER_PROCESS_PARAMETERS parameters = nullptr;
  if (!ReadExactly(reader, Offset(basic.PebBaseAddress, offsetof(PEB, ProcessParameters)),
                   &parameters, sizeof parameters) ||
      parameters == nullptr)
    return FALSE;
  RTL_USER_PROCESS_PARAMETERS block;
  if (!ReadExactly(reader, parameters, &block, sizeof block)) return FALSE;
  const UNICODE_STRING& line = block.CommandLine;
  if (line.Buffer == nullptr || line.Length == 0) return FALSE;
  ULONG flags = 0;
  std::memcpy(&flags, block.Reserved1 + ParametersFlagsOffset, sizeof flags);
  const void* text = line.Buffer;
  if ((flags & ParametersNormalized) == 0)
    text = Offset(parameters, reinterpret_cast<std::uintptr_t>(line.Buffer));
  const std::size_t units = line.Length / sizeof(WCHAR);
  const std::size_t read = units < LineUnits ? units : LineUnits;
  std::vector<WCHAR> buffer(read);
  if (!ReadExactly(reader, text, buffer.data(), read * sizeof(WCHAR))) return FALSE;
  return SplitRead(buffer.data(), read, units, words, size, used, cut);
}

}  // namespace

BOOL GetCommandLineByQuery(HANDLE process, WCHAR* words, DWORD size, DWORD* used, BOOL* cut) {
  if (queryMissing) return FALSE;
  // The answer is the UNICODE_STRING and its text after it; a
  // UNICODE_STRING holds at most 64 KiB, so this always suffices.
  std::vector<ULONG_PTR> answer((sizeof(UNICODE_STRING) + 0x10000) / sizeof(ULONG_PTR) + 1);
  const ULONG room = static_cast<ULONG>(answer.size() * sizeof(ULONG_PTR));
  ULONG length = 0;
  const NTSTATUS status =
      NtQueryInformationProcess(process, CommandLineClass, answer.data(), room, &length);
  if (status == UnknownClass) queryMissing = true;
  if (status != 0) return FALSE;
  UNICODE_STRING line;
  std::memcpy(&line, answer.data(), sizeof line);
  // Only a string within the answer is taken.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(answer.data());
  const std::uintptr_t text = reinterpret_cast<std::uintptr_t>(line.Buffer);
  if (line.Buffer == nullptr || text < start + sizeof line || text + line.Length > start + room)
    return FALSE;
  const std::size_t units = line.Length / sizeof(WCHAR);
  return SplitRead(line.Buffer, units < LineUnits ? units : LineUnits, units, words, size, used,
                   cut);
}

BOOL GetCommandLineFromParameters(HANDLE process, WCHAR* words, DWORD size, DWORD* used,
                                  BOOL* cut) {
  const DWORD pid = GetProcessId(process);
  const ULONGLONG creation = CreationOf(process);
  if (pid == 0 || creation == 0) return FALSE;
  HANDLE reader = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (reader == nullptr) return FALSE;
  // The caller's handle keeps the PID from going to another process; the
  // creation time makes sure of it.
  const BOOL read = CreationOf(reader) == creation && SameWidthAsThisProgram(reader) &&
                    ReadParameters(reader, words, size, used, cut);
  CloseHandle(reader);
  return read;
}

BOOL GetProcessCommandLine(HANDLE process, WCHAR* words, DWORD size, DWORD* used, BOOL* cut) {
  if (process == nullptr || words == nullptr || used == nullptr || cut == nullptr) return FALSE;
  return GetCommandLineByQuery(process, words, size, used, cut) ||
         GetCommandLineFromParameters(process, words, size, used, cut);
}

BOOL GetCapturedCommandLine(const CAPTURED_PROCESS* captured, WCHAR* words, DWORD size, DWORD* used,
                            BOOL* cut) {
  if (captured == nullptr || words == nullptr || used == nullptr || cut == nullptr) return FALSE;
  // The line the capture read as soon as it had the process open.
  if (TakeCapturedCommandLine(captured->CommandLineKey, words, size, used, cut)) return TRUE;
  if (captured->Process == nullptr) return FALSE;
  const ULONGLONG creation = (static_cast<ULONGLONG>(captured->CreationTime.dwHighDateTime) << 32) |
                             captured->CreationTime.dwLowDateTime;
  if (creation == 0) return FALSE;
  // The capture lets its handle go at the process's end, perhaps before
  // this report is taken, and the handle's value may name another process
  // by then: a copy holds whatever it names while it is checked and read.
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), captured->Process, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS))
    return FALSE;
  const BOOL read = GetProcessId(own) == captured->ProcessID && CreationOf(own) == creation &&
                    GetProcessCommandLine(own, words, size, used, cut);
  CloseHandle(own);
  return read;
}

// Windows has no signals: an exception or a break leaves its code as the
// exit code.
DWORD GetProcessEndSignal(HANDLE) { return 0; }
