/*
 * Polls for a pending key or a stop request, sleeping one second between tests.
 */
#include "presentation/key_wait.h"

#include "platform/console_services.h"

void AwaitKeyPress(void) {
  while (!KeyPressPending() && !StopRequested()) Sleep(1000);
}
