#include "platform/linux/listed_starts.h"

#include <mutex>

namespace {

// A slot per PID modulo the table's size: the kernel hands PIDs out in
// rising order, so the live ones rarely share a slot, and a slot taken over
// by another PID only means that an open of the older one goes without the
// check. The scan opens a process right after the snapshot handed out its
// entry, with no other entry handed out in between.
constexpr std::size_t slotCount = 8192;

struct ListedStartSlot {
  DWORD pid;
  std::uint64_t startTicks;
};

std::mutex slotsLock;
ListedStartSlot slots[slotCount];

}  // namespace

void NoteListedStart(DWORD pid, std::uint64_t startTicks) {
  std::lock_guard<std::mutex> hold(slotsLock);
  slots[pid % slotCount] = ListedStartSlot{pid, startTicks};
}

bool ListedStart(DWORD pid, std::uint64_t* startTicks) {
  if (pid == 0) return false;  // an empty slot
  std::lock_guard<std::mutex> hold(slotsLock);
  const ListedStartSlot& slot = slots[pid % slotCount];
  if (slot.pid != pid) return false;
  *startTicks = slot.startTicks;
  return true;
}
