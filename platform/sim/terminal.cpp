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

bool TerminalLeftToCommand() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().terminalToCommand;
}

}  // namespace sim

// Once the command has the terminal, its stops are the command's.
BOOL StopRequested(void) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  const sim::World& world = sim::TheWorld();
  return world.stopRequested && !world.terminalToCommand ? TRUE : FALSE;
}

void LeaveTerminalToCommand(void) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  sim::TheWorld().terminalToCommand = true;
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
