// Command lines as the test set them, and how a process ended.
#include "platform/sim/world.h"

namespace {

// The stored line holds each word followed by its terminator. A process without a line, or whose
// line exceeds size units, gives ERROR_ACCESS_DENIED. *used counts every unit, terminators
// included, and *cut repeats the flag the test set.
BOOL CopyWords(const sim::SimProcess& process, WCHAR* words, DWORD size, DWORD* used, BOOL* cut) {
  if (!process.hasCommandLine || process.commandLine.size() > size) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // No terminator is appended, because the stored text already ends with one after its last word.
  process.commandLine.copy(words, process.commandLine.size());
  *used = static_cast<DWORD>(process.commandLine.size());
  *cut = process.commandLineCut ? TRUE : FALSE;
  return TRUE;
}

}  // namespace

BOOL GetProcessCommandLine(HANDLE handle, WCHAR* words, DWORD size, DWORD* used, BOOL* cut) {
  using namespace sim;
  std::lock_guard<std::mutex> lock(WorldMutex());
  std::shared_ptr<HandleEntry> entry =
      UseHandleLocked(TheWorld(), handle, HandleKind::Process, "GetProcessCommandLine");
  if (entry == nullptr) return FALSE;
  return CopyWords(*entry->process, words, size, used, cut);
}

BOOL GetCapturedCommandLine(const CAPTURED_PROCESS* captured, WCHAR* words, DWORD size, DWORD* used,
                            BOOL* cut) {
  using namespace sim;
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  const DWORD key = captured->CommandLineKey;
  // The key is a 1-based index into everyProcess, so key 3 reads everyProcess[2]. Key 0 or a key
  // past the end returns FALSE without setting the last error.
  if (key == 0 || key > world.everyProcess.size()) return FALSE;
  return CopyWords(*world.everyProcess[key - 1], words, size, used, cut);
}

DWORD GetProcessEndSignal(HANDLE handle) {
  using namespace sim;
  std::lock_guard<std::mutex> lock(WorldMutex());
  std::shared_ptr<HandleEntry> entry =
      UseHandleLocked(TheWorld(), handle, HandleKind::Process, "GetProcessEndSignal");
  // An invalid handle, or a process that has not ended yet, both give 0.
  if (entry == nullptr || !entry->process->ended) return 0;
  return entry->process->endSignal;
}

namespace sim {

// The caller holds the world's lock. The search is linear, and the result is the index plus one,
// so 0 stays free to mean that the process is not in the list.
DWORD CommandLineKeyLocked(const SimProcess& process) {
  const World& world = TheWorld();
  for (std::size_t i = 0; i < world.everyProcess.size(); ++i)
    if (world.everyProcess[i].get() == &process) return static_cast<DWORD>(i + 1);
  return 0;
}

// Each word is converted to UTF-16 and followed by a NUL, so {"a", "bc"} is stored as "a\0bc\0",
// five units.
void SetCommandLine(DWORD pid, const std::vector<std::string>& words, bool cut) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  std::shared_ptr<SimProcess> process = LiveOrMistakeLocked(TheWorld(), pid, "SetCommandLine");
  process->commandLine.clear();
  for (const std::string& word : words) {
    process->commandLine += ToUtf16(word);
    process->commandLine += u'\0';
  }
  process->hasCommandLine = true;
  process->commandLineCut = cut;
}

void SetEndSignal(DWORD pid, DWORD signal) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  LiveOrMistakeLocked(TheWorld(), pid, "SetEndSignal")->endSignal = signal;
}

}  // namespace sim
