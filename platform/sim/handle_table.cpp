// The handle table: small values like Windows ones, never reused within a
// scenario, so that a stale handle is told apart from a live one and every
// double release or use after release is caught.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/sim/world.h"

namespace sim {

// Gives the word used in misuse reports and in OpenHandleCount's filter, and "?" for any value
// outside the four listed kinds.
const char* KindName(HandleKind kind) {
  switch (kind) {
    case HandleKind::Process:
      return "process";
    case HandleKind::Snapshot:
      return "snapshot";
    case HandleKind::Thread:
      return "thread";
    case HandleKind::File:
      return "file";
  }
  return "?";
}

// The caller must hold the world mutex. The text "call(value): problem" is written into a 200-byte
// buffer, so snprintf cuts a longer report rather than overrunning it. The report is counted and
// kept in order of occurrence.
void RecordMisuseLocked(World& world, const char* call, HANDLE handle, const char* problem) {
  char line[200];
  std::snprintf(line, sizeof line, "%s(%#llx): %s", call,
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)), problem);
  ++world.misuseCount;
  world.misuseReports.push_back(line);
}

HANDLE NewHandleLocked(World& world, std::shared_ptr<HandleEntry> entry) {
  // Entries are never removed from the table, so the i-th handle ever issued is FirstHandle +
  // HandleStep * i and no value repeats within a world. For example, with three entries issued,
  // the next one gets FirstHandle + 3 * HandleStep.
  entry->value = FirstHandle + HandleStep * world.handles.size();
  world.handles.push_back(entry);
  return reinterpret_cast<HANDLE>(entry->value);
}

std::shared_ptr<HandleEntry> FindOpenHandleLocked(World& world, HANDLE handle, const char* call) {
  std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
  // This inverts NewHandleLocked's formula. It is computed before the range check, but it is only
  // used once the check below confirms the value is on the grid.
  std::size_t index = (value - FirstHandle) / HandleStep;
  std::shared_ptr<HandleEntry> entry;
  if (value >= FirstHandle && (value - FirstHandle) % HandleStep == 0 &&
      index < world.handles.size())
    entry = world.handles[index];
  const char* problem = nullptr;
  if (entry == nullptr)
    problem = "unknown handle";
  else if (!entry->open)
    problem = "handle already closed";
  // An unknown handle and a closed handle both end in a recorded misuse, ERROR_INVALID_HANDLE and
  // a null result, so callers only need to test for null.
  if (problem == nullptr) return entry;
  RecordMisuseLocked(world, call, handle, problem);
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

std::shared_ptr<HandleEntry> UseHandleLocked(World& world, HANDLE handle, HandleKind kind,
                                             const char* call) {
  std::shared_ptr<HandleEntry> entry = FindOpenHandleLocked(world, handle, call);
  // A null entry already has its misuse recorded, so it is passed through without a second report.
  if (entry == nullptr || entry->kind == kind) return entry;
  std::string problem = std::string("a ") + KindName(entry->kind) + " handle where a " +
                        KindName(kind) + " handle belongs";
  RecordMisuseLocked(world, call, handle, problem.c_str());
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

int OpenHandleCount(const char* kind) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  int count = 0;
  for (const auto& entry : TheWorld().handles)
    if (entry->open && (kind == nullptr || std::strcmp(kind, KindName(entry->kind)) == 0)) ++count;
  return count;
}

int HandleMisuseCount() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().misuseCount;
}

std::vector<std::string> MisuseReports() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  // Returns a copy, so the caller reads the reports without holding the lock.
  return TheWorld().misuseReports;
}

}  // namespace sim

BOOL CloseHandle(HANDLE handle) {
  using namespace sim;
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  DWORD error = 0;
  // The fault is looked up first, but its error is applied only after the handle is closed. A
  // faulted CloseHandle therefore still releases the handle and then returns FALSE.
  bool faulted = FaultDueLocked(world, Op::CloseHandle, &error);
  std::shared_ptr<HandleEntry> entry = FindOpenHandleLocked(world, handle, "CloseHandle");
  if (entry == nullptr) return FALSE;
  // The slot is kept rather than erased, so a later use reports "handle already closed" instead of
  // "unknown handle".
  entry->open = false;
  // Windows leaves a wait on a closed handle undefined; here the waiter is
  // woken with WAIT_FAILED so that the test sees the misuse instead of a hang.
  if (entry->waiters > 0) {
    RecordMisuseLocked(world, "CloseHandle", handle, "closed while another thread waits on it");
    // Both the process and the thread condition are notified, because the entry may refer to
    // either.
    if (entry->process != nullptr) entry->process->changed.notify_all();
    if (entry->thread != nullptr) entry->thread->changed.notify_all();
  }
  if (entry->fd >= 0) {
    ::close(entry->fd);
    // Set to -1 so the descriptor is closed only once.
    entry->fd = -1;
  }
  // Drops this handle's reference to the snapshot list; the list is shared with the world cache
  // and with other snapshots.
  entry->entries.reset();
  if (faulted) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
