// Event capture: the test reports processes as their start would be caught.
#include "tests/sim/sim_world.h"

namespace {

// Converts to UTF-16 and keeps at most MAX_PATH - 1 units, so the terminator always fits in a
// MAX_PATH field; a 300-unit name keeps 259 units and puts the 0 at index 259.
void CopyText(const std::string& text, WCHAR* field) {
  const std::u16string wide = sim::ToUtf16(text);
  const std::size_t length = wide.size() < MAX_PATH ? wide.size() : MAX_PATH - 1;
  wide.copy(field, length);
  field[length] = 0;
}

}  // namespace

// Succeeds only when the test has made capture available through SetCaptureAvailable; otherwise it
// hands back the reason text and leaves capture stopped.
BOOL StartProcessCapture(DWORD, const WCHAR** reason) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  sim::World& world = sim::TheWorld();
  world.captureRunning = world.captureAvailable;
  if (!world.captureRunning) *reason = WSTR("-ev: no capture on this platform.\n");
  return world.captureRunning ? TRUE : FALSE;
}

// Hands out queued records oldest first; returns FALSE once the queue is empty.
BOOL NextCapturedProcess(CAPTURED_PROCESS* captured) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  sim::World& world = sim::TheWorld();
  if (world.captured.empty()) return FALSE;
  *captured = world.captured.front();
  world.captured.pop_front();
  return TRUE;
}

// Pids are recorded only while capture runs, so CaptureJoins lists the joins made after a
// successful start.
void JoinProcessCapture(DWORD pid) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  if (sim::TheWorld().captureRunning) sim::TheWorld().captureJoins.push_back(pid);
}

namespace sim {

void SetCaptureAvailable(bool available) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  TheWorld().captureAvailable = available;
}

bool CaptureRunning() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().captureRunning;
}

// The pid must name a live simulated process, since the lookup result is used without a check; the
// handle opened here travels in the queued record to whoever takes it.
void CaptureProcess(DWORD pid) {
  CAPTURED_PROCESS captured{};
  captured.Process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  std::shared_ptr<SimProcess> process = FindLiveLocked(world, pid);
  captured.ProcessID = pid;
  captured.ParentID = process->parentPid;
  CopyText(process->exeName, captured.ExeName);
  CopyText(process->exePath, captured.FilePathName);
  world.captured.push_back(captured);
}

// Returns a copy taken under the lock, so later joins do not change it.
std::vector<DWORD> CaptureJoins() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().captureJoins;
}

}  // namespace sim
