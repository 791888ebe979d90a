// Event capture: the test reports processes as their start and end would
// be caught.
#include "platform/sim/world.h"

namespace {

void CopyText(const std::string& text, WCHAR* field) {
  const std::u16string wide = sim::ToUtf16(text);
  // At most MAX_PATH - 1 units are copied, plus a terminator, so the field must hold MAX_PATH
  // units.
  const std::size_t length = wide.size() < MAX_PATH ? wide.size() : MAX_PATH - 1;
  wide.copy(field, length);
  field[length] = 0;
}

// The caller must hold the world mutex, because CommandLineKeyLocked is used here. The Process,
// ExitCode, EndSignal and ExitTime fields stay zero for the caller to fill.
CAPTURED_PROCESS Described(const sim::SimProcess& process, DWORD report) {
  CAPTURED_PROCESS captured{};
  captured.Report = report;
  captured.ProcessID = process.pid;
  captured.ParentID = process.parentPid;
  captured.CreationTime = sim::ToFileTime(process.creationTime);
  captured.KernelTime = sim::ToFileTime(process.kernelTime);
  captured.UserTime = sim::ToFileTime(process.userTime);
  CopyText(process.exeName, captured.ExeName);
  CopyText(process.exePath, captured.FilePathName);
  // A process without a command line gets key 0.
  captured.CommandLineKey = process.hasCommandLine ? sim::CommandLineKeyLocked(process) : 0;
  return captured;
}

// The process that last held pid, ended or not.
std::shared_ptr<sim::SimProcess> LatestLocked(sim::World& world, DWORD pid) {
  // The search runs from newest to oldest, so a PID that has been reused gives the most recent
  // process that held it.
  for (auto p = world.everyProcess.rbegin(); p != world.everyProcess.rend(); ++p)
    if ((*p)->pid == pid) return *p;
  sim::TestMistake("CaptureEnd of a PID that never was a process");
}

}  // namespace

BOOL StartProcessCapture(DWORD, const WCHAR** reason) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  sim::World& world = sim::TheWorld();
  // Capture runs only if the test made it available; otherwise a reason is returned and the call
  // fails.
  world.captureRunning = world.captureAvailable;
  if (!world.captureRunning) *reason = WSTR("-ev: no capture on this platform.\n");
  return world.captureRunning ? TRUE : FALSE;
}

BOOL NextCapturedProcess(CAPTURED_PROCESS* captured) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  sim::World& world = sim::TheWorld();
  // Reports come out in the order CaptureProcess and CaptureEnd queued them.
  if (world.captured.empty()) return FALSE;
  *captured = world.captured.front();
  world.captured.pop_front();
  return TRUE;
}

void JoinProcessCapture(DWORD pid, const FILETIME&) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  // Joins are recorded only while capture runs.
  if (sim::TheWorld().captureRunning) sim::TheWorld().captureJoins.push_back(pid);
}

std::uint64_t CreationTimeStep(void) { return 1; }

void GetCaptureLosses(CAPTURE_LOSSES* losses) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  *losses = sim::TheWorld().captureLosses;
}

namespace sim {

void CaptureProcess(DWORD pid) {
  // OpenProcess is called before the lock is taken, because it locks the world mutex itself and
  // may run the test's hook. If the open fails, the null handle is stored and reported as-is.
  HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  std::shared_ptr<SimProcess> process = FindLiveLocked(world, pid);
  if (process == nullptr) TestMistake("CaptureProcess of a process that is not alive");
  CAPTURED_PROCESS captured = Described(*process, CAPTURE_STARTED);
  captured.Process = handle;
  // Keyed by PID, so capturing the same PID again replaces the stored handle.
  world.captureHandles[pid] = handle;
  world.captured.push_back(captured);
}

void CaptureEnd(DWORD pid) {
  HANDLE handle = nullptr;
  CAPTURED_PROCESS captured;
  {
    std::lock_guard<std::mutex> lock(WorldMutex());
    World& world = TheWorld();
    std::shared_ptr<SimProcess> process = LatestLocked(world, pid);
    if (!process->ended) TestMistake("CaptureEnd of a process still alive");
    captured = Described(*process, CAPTURE_ENDED);
    captured.ExitCode = process->exitCode;
    captured.EndSignal = process->endSignal;
    captured.ExitTime = sim::ToFileTime(process->exitTime);
    // The handle kept by CaptureProcess, if any, goes into the end report and leaves the map.
    auto held = world.captureHandles.find(pid);
    if (held != world.captureHandles.end()) {
      handle = held->second;
      captured.Process = handle;
      world.captureHandles.erase(held);
    }
  }
  // Released by the capture once the end is read, before the report goes.
  if (handle != nullptr) CloseHandle(handle);
  std::lock_guard<std::mutex> lock(WorldMutex());
  // The end report is queued only after the handle is closed, so it is the last step.
  TheWorld().captured.push_back(captured);
}

void SetCaptureAvailable(bool available) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  TheWorld().captureAvailable = available;
}

bool CaptureRunning() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().captureRunning;
}

std::vector<DWORD> CaptureJoins() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().captureJoins;
}

void SetCaptureLosses(const CAPTURE_LOSSES& losses) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  TheWorld().captureLosses = losses;
}

}  // namespace sim
