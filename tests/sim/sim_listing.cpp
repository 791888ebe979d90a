// The scan's list: the tree snapshot's entries, and the snapshot's counts
// and faults stand for the list's. Without times unless the test asks for
// them, so that the scan reads every watched record's times through its
// handle; with them, as the real lists give them.
#include "tests/sim/sim_world.h"

namespace {

void AddTimes(LISTED_PROCESS* listed) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  sim::World& world = sim::TheWorld();
  if (!world.listTimes) return;
  std::shared_ptr<sim::SimProcess> process = sim::FindLiveLocked(world, listed->ProcessID);
  if (process == nullptr) return;
  listed->CreationTime = sim::ToFileTime(process->creationTime);
  listed->KernelTime = sim::ToFileTime(process->kernelTime);
  listed->UserTime = sim::ToFileTime(process->userTime);
}

}  // namespace

DWORD ListProcessTree(DWORD rootPid, LISTED_PROCESS_SINK sink, void* context) {
  HANDLE snapshot = CreateProcessTreeSnapshot(rootPid);
  if (snapshot == INVALID_HANDLE_VALUE) return LIST_SNAPSHOT_FAILED;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  if (!Process32FirstW(snapshot, &entry)) {
    CloseHandle(snapshot);
    return LIST_FIRST_FAILED;
  }
  do {
    LISTED_PROCESS listed{};
    listed.ProcessID = entry.th32ProcessID;
    listed.ParentID = entry.th32ParentProcessID;
    listed.ExeName = entry.szExeFile;
    AddTimes(&listed);
    sink(&listed, context);
  } while (Process32NextW(snapshot, &entry));
  CloseHandle(snapshot);
  return LIST_OK;
}

namespace sim {

void ListTimes(bool on) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  TheWorld().listTimes = on;
}

}  // namespace sim
