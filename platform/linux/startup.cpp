#include <malloc.h>
#include <sys/resource.h>

#include "platform/console_services.h"
#include "platform/linux/clock.h"
#include "platform/linux/compat.h"
#include "platform/linux/terminal.h"

namespace {

// Every watched process holds a pidfd, up to one per record of the table:
// more than the usual soft limit of 1024 descriptors.
void RaiseDescriptorLimit(void) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The save's buffer is a block of 1 KB per record, taken and given back at
// every save. The C library would raise its threshold for mapping blocks
// of their own to that size after the first one, and from then on keep
// the freed buffer in the heap, resident for good; a fixed threshold gives
// it back to the system after every save.
void KeepLargeBlocksMapped(void) {
#ifdef M_MMAP_THRESHOLD
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

bool started = false;

}  // namespace

void PlatformStartup(void) {
  if (started) return;
  started = true;
  RaiseDescriptorLimit();
  KeepLargeBlocksMapped();
  BootFileTime();  // the origin of creation times, taken once now
  EnterKeyMode();
  InstallStopHandlers();
  SelectExitCodeSource();
}

void ReportPlatformDiagnostics(void) {
  ConsolePrintA("\nPlatformStartup(): exit codes from %s\n",
                ExitCodeSourceName(ServingExitCodeSource()));
}
