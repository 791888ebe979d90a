// Start-up: counted, so that a test sees the program prepared its console
// once.
#include "platform/sim/world.h"

namespace sim {

int PlatformStartupCount() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().startupCount;
}

}  // namespace sim

void PlatformStartup(void) {
  std::lock_guard<std::mutex> lock(sim::WorldMutex());
  ++sim::TheWorld().startupCount;
}

void ReportPlatformDiagnostics(void) {}
