// The stop request the test makes, and the program's way out, which the
// test catches.
#include <cstdio>
#include <cstdlib>

#include "platform/sim/world.h"

namespace sim {

void RequestStop() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  TheWorld().stopRequested = true;
}

}  // namespace sim

BOOL StopRequested(void) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  return sim::TheWorld().stopRequested ? TRUE : FALSE;
}

// The test catches the exit on its own thread; from a waiter thread there
// is nobody to catch it, and the logic never ends the program from there.
void EndProgram(UINT code) {
  if (sim::OnSimThread()) {
    std::fprintf(stderr, "sim: EndProgram(%u) called on a thread CreateThread started\n", code);
    std::fflush(stderr);
    std::abort();
  }
  throw sim::ProgramExit{code};
}
