// Keys: the codes the test queued, one per read.
#include "platform/sim/world.h"

namespace sim {

// Codes are appended in the order given, and ReadKeyCode takes from the front, so the first code
// pushed is the first one read.
void PushKeys(std::initializer_list<int> codes) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  for (int code : codes) TheWorld().keys.push_back(code);
}

void PushKey(int code) { PushKeys({code}); }

std::size_t PendingKeys() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().keys.size();
}

}  // namespace sim

BOOL KeyPressPending(void) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  return sim::TheWorld().keys.empty() ? FALSE : TRUE;
}

int ReadKeyCode(void) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  std::deque<int>& keys = sim::TheWorld().keys;
  // An empty queue reads as 0 rather than waiting, so a caller checks KeyPressPending first to
  // tell a real key from none.
  if (keys.empty()) return 0;
  int code = keys.front();
  keys.pop_front();
  return code;
}
