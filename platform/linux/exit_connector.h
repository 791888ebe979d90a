// The netlink process connector: the kernel's exit events for every
// process, for kernels whose pidfds do not carry exit codes. Needs root or
// CAP_NET_ADMIN in the initial namespaces.
#pragma once

#include <cstdint>

#include "platform/base_types.h"

// Subscribes and starts the listener thread; true once the kernel has
// acknowledged. Further calls return the first answer.
bool StartExitConnector(void);
bool ExitConnectorRunning(void);

enum ConnectorEventKind {
  CONNECTOR_NONE,
  CONNECTOR_FORK,
  CONNECTOR_COMM,
  CONNECTOR_EXEC,
  CONNECTOR_EXIT
};

// A fork (pid the new process, parentPid its parent), a new command name
// (an exec sets it before its exec event), an exec or an exit (status, the
// wait status) of a whole process, in the order the kernel sent them, with
// the kernel's time on the monotonic clock.
struct ConnectorEvent {
  ConnectorEventKind kind;
  DWORD pid;
  DWORD parentPid;
  int status;
  std::uint64_t monotonicNanoseconds;
  char command[16];
};

// Receives every such event as it is read, on whichever thread reads the
// socket, with the connector's lock held: it must be quick, and take no
// lock that is held while the connector's is taken.
typedef void (*ConnectorEventSink)(const ConnectorEvent& event);
void SetConnectorEventSink(ConnectorEventSink sink);

// How many times the kernel found the socket's buffer full and dropped
// events, so far.
DWORD ConnectorEventsLost(void);

// The wait status of the first exit of pid at or after the given start
// (nanoseconds since boot, as /proc counts start times, less the time the
// machine had been suspended by then), and the exit's time on the boot
// clock. Reads whatever is waiting on the socket first, so an exit already
// sent is never missed.
bool FindConnectorExit(DWORD pid, std::uint64_t startNanoseconds,
                       std::uint64_t suspendedNanoseconds, int* status,
                       std::uint64_t* exitBootNanoseconds);
