// The simulated process table and the calls that query one process through
// its handle.
#include <algorithm>

#include "platform/sim/world.h"

namespace sim {

// A test-side lookup: a missing live process is reported through TestMistake with the call name
// and PID.
std::shared_ptr<SimProcess> LiveOrMistakeLocked(World& world, DWORD pid, const char* call) {
  std::shared_ptr<SimProcess> process = FindLiveLocked(world, pid);
  if (process == nullptr)
    TestMistake(std::string(call) + ": no live process with PID " + std::to_string(pid));
  return process;
}

namespace {

void AddProcessLocked(World& world, DWORD pid, DWORD parentPid, const std::string& exeName,
                      const std::string& exePath, std::uint64_t creationTime) {
  // Only a live PID counts as taken, so an ended PID may be added again; everyProcess keeps both
  // records.
  if (FindLiveLocked(world, pid) != nullptr)
    TestMistake("AddProcess: PID " + std::to_string(pid) + " is alive already");
  auto process = std::make_shared<SimProcess>();
  process->pid = pid;
  process->parentPid = parentPid;
  process->exeName = exeName;
  process->exePath = exePath;
  // A creation time of 0 means the world clock's current value.
  process->creationTime = creationTime != 0 ? creationTime : world.clock;
  world.live.push_back(process);
  world.everyProcess.push_back(process);
  // Clearing the cached list makes the next process snapshot rebuild from the live list.
  world.processList.reset();
}

bool MayQuery(const HandleEntry& entry) {
  // Either query right is enough for GetExitCodeProcess and GetProcessTimes.
  return (entry.access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) != 0;
}

}  // namespace

// Ended processes are not found here, though LatestLocked can still find them in everyProcess.
std::shared_ptr<SimProcess> FindLiveLocked(World& world, DWORD pid) {
  for (const auto& process : world.live)
    if (process->pid == pid) return process;
  return nullptr;
}

void EndProcessLocked(World& world, const std::shared_ptr<SimProcess>& process, DWORD exitCode,
                      std::uint64_t exitTime, std::uint64_t kernelTime, std::uint64_t userTime) {
  process->ended = true;
  process->exitCode = exitCode;
  process->exitTime = exitTime;
  // A zero time keeps the value set earlier, for example by SetCpuTimes.
  if (kernelTime != 0) process->kernelTime = kernelTime;
  if (userTime != 0) process->userTime = userTime;
  // The process leaves the live list but stays in everyProcess and in any handle that holds it, so
  // its exit code stays readable through a handle.
  world.live.erase(std::remove(world.live.begin(), world.live.end(), process), world.live.end());
  world.processList.reset();
  // Wakes any thread waiting on this process.
  process->changed.notify_all();
}

void AddProcess(DWORD pid, DWORD parentPid, const std::string& exeName, const std::string& exePath,
                std::uint64_t creationTime) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  AddProcessLocked(TheWorld(), pid, parentPid, exeName, exePath, creationTime);
}

void SetSelf(DWORD pid, DWORD parentPid, const std::string& exeName) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  world.selfPid = pid;
  // The self process is staged with the program's own path as its executable path.
  AddProcessLocked(world, pid, parentPid, exeName, ProgramPathLocked(world), 0);
}

void EndProcess(DWORD pid, DWORD exitCode, std::uint64_t exitTime, std::uint64_t kernelTime,
                std::uint64_t userTime) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  std::shared_ptr<SimProcess> process = LiveOrMistakeLocked(world, pid, "EndProcess");
  // An exit time of 0 means the world clock's current value.
  EndProcessLocked(world, process, exitCode, exitTime != 0 ? exitTime : world.clock, kernelTime,
                   userTime);
}

void SetParent(DWORD pid, DWORD parentPid) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  LiveOrMistakeLocked(world, pid, "SetParent")->parentPid = parentPid;
  // The cached list stores parent PIDs, so a new parent invalidates it.
  world.processList.reset();
}

void SetCpuTimes(DWORD pid, std::uint64_t kernelTime, std::uint64_t userTime) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  std::shared_ptr<SimProcess> process = LiveOrMistakeLocked(TheWorld(), pid, "SetCpuTimes");
  process->kernelTime = kernelTime;
  process->userTime = userTime;
}

void SetOpenable(DWORD pid, bool canOpen) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  LiveOrMistakeLocked(TheWorld(), pid, "SetOpenable")->openable = canOpen;
}

bool IsAlive(DWORD pid) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return FindLiveLocked(TheWorld(), pid) != nullptr;
}

}  // namespace sim

DWORD GetCurrentProcessId(void) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  return sim::TheWorld().selfPid;
}

HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD pid) {
  using namespace sim;
  static_cast<void>(inherit);
  // The hook is copied under the lock and called without it, so the hook can call sim functions
  // that lock the world mutex. For example, it can end the process so that this open fails.
  std::function<void(DWORD)> hook;
  {
    std::lock_guard<std::mutex> lock(WorldMutex());
    hook = TheWorld().onOpenProcess;
  }
  if (hook) hook(pid);
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  DWORD error = 0;
  if (FaultDueLocked(world, Op::OpenProcess, &error)) {
    SetLastError(error);
    return nullptr;
  }
  // PID 0, and any PID with no live process, fail with ERROR_INVALID_PARAMETER.
  std::shared_ptr<SimProcess> process = pid != 0 ? FindLiveLocked(world, pid) : nullptr;
  if (process == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!process->openable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto entry = std::make_shared<HandleEntry>();
  entry->kind = HandleKind::Process;
  entry->process = process;
  entry->access = access;
  // The entry holds the process itself, so the handle stays queryable after the process ends.
  return NewHandleLocked(world, entry);
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  using namespace sim;
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  DWORD error = 0;
  // A bad handle takes precedence over a due fault: the misuse is recorded and
  // ERROR_INVALID_HANDLE is set.
  bool faulted = FaultDueLocked(world, Op::GetExitCodeProcess, &error);
  std::shared_ptr<HandleEntry> entry =
      UseHandleLocked(world, process, HandleKind::Process, "GetExitCodeProcess");
  if (entry == nullptr) return FALSE;
  if (!MayQuery(*entry)) error = ERROR_ACCESS_DENIED;
  // Each later assignment overrides the earlier one, so a null pointer wins over missing access,
  // which wins over the fault's error.
  if (exitCode == nullptr) error = ERROR_INVALID_PARAMETER;
  if (faulted || error != 0) {
    SetLastError(error);
    return FALSE;
  }
  *exitCode = entry->process->ended ? entry->process->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel,
                     FILETIME* user) {
  using namespace sim;
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  DWORD error = 0;
  bool faulted = FaultDueLocked(world, Op::GetProcessTimes, &error);
  std::shared_ptr<HandleEntry> entry =
      UseHandleLocked(world, process, HandleKind::Process, "GetProcessTimes");
  if (entry == nullptr) return FALSE;
  if (!MayQuery(*entry)) error = ERROR_ACCESS_DENIED;
  if (creation == nullptr || exit == nullptr || kernel == nullptr || user == nullptr)
    error = ERROR_INVALID_PARAMETER;
  if (faulted || error != 0) {
    SetLastError(error);
    return FALSE;
  }
  const SimProcess& simulated = *entry->process;
  *creation = ToFileTime(simulated.creationTime);
  *exit = ToFileTime(simulated.ended ? simulated.exitTime : 0);
  *kernel = ToFileTime(simulated.kernelTime);
  *user = ToFileTime(simulated.userTime);
  return TRUE;
}

namespace sim {

// Replaces any earlier hook; an empty function turns the hook off.
void OnOpenProcess(std::function<void(DWORD pid)> hook) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  TheWorld().onOpenProcess = std::move(hook);
}

}  // namespace sim
