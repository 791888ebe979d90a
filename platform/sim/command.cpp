// The command the program runs: a simulated child of the program, staged by
// the test, which also ends it.
#include "platform/sim/sim.h"
#include "platform/sim/world.h"

namespace sim {

void StageCommand(DWORD pid, const std::string& exeName) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  TheWorld().commandPid = pid;
  TheWorld().commandName = exeName;
}

std::vector<std::string> CommandWords() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().commandWords;
}

bool CommandSuspended() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().commandSuspended;
}

bool CommandResumed() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().commandResumed;
}

}  // namespace sim

HANDLE StartCommand(WCHAR* const* words, int count, BOOL suspended, DWORD* pid) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(sim::WorldMutex());
    sim::World& world = sim::TheWorld();
    // The words are stored as UTF-8, along with the suspended flag, for the test to read back. The
    // PID and name come from StageCommand.
    world.commandWords.clear();
    for (int i = 0; i < count; ++i) world.commandWords.push_back(sim::ToUtf8(words[i]));
    world.commandSuspended = suspended != FALSE;
    *pid = world.commandPid;
    name = world.commandName;
  }
  // A staged PID of 0 makes the start fail with no process added.
  if (*pid == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // The command becomes a child of the current process at C:\t\<name>. It is then opened like any
  // other simulated process, so waits and queries work on the returned handle.
  sim::AddProcess(*pid, GetCurrentProcessId(), name, "C:\\t\\" + name);
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
}

void ResumeCommand(void) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  // This only sets the flag that CommandResumed reports.
  sim::TheWorld().commandResumed = true;
}
