/*
 * Calls the pidfd system calls through syscall() and issues the pidfd information ioctl. It also
 * opens netlink sockets with an enlarged receive queue and waits on a descriptor against a
 * monotonic deadline. Failures surface as -1 with errno, as from the underlying calls.
 */
#include "platform/linux/compat.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/linux/clock.h"

#ifndef SYS_pidfd_open
// Used only when the C library headers do not define the number.
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

#define PIDFD_GET_INFO_REQUEST _IOWR(0xFF, 11, PidfdInfo)

int PidfdOpen(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

int PidfdGetInfo(int pidfd, std::uint64_t mask, PidfdInfo* info) {
  *info = PidfdInfo{};
  info->mask = mask;
  return ioctl(pidfd, PIDFD_GET_INFO_REQUEST, info);
}

int OpenNetlinkSocket(int protocol, int bufferBytes) {
  int socket = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
  if (socket < 0) return -1;
  // If the forced size is refused, SO_RCVBUF asks again, capped by the system limit. The socket is
  // returned even if both calls fail.
  if (setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  return socket;
}

int AwaitReadableUntil(int fd, std::uint64_t deadline) {
  for (;;) {
    const std::uint64_t now = MonotonicNanoseconds();
    if (now >= deadline) return 0;
    pollfd ready{fd, POLLIN, 0};
    // The wait rounds down to milliseconds and adds one, so poll never wakes before the deadline:
    // 2,300,000 ns left gives 3 ms. An interrupted poll recomputes the time left.
    const int waited = poll(&ready, 1, static_cast<int>((deadline - now) / 1000000 + 1));
    if (waited < 0 && errno == EINTR) continue;
    return waited < 0 ? -1 : waited > 0 ? 1 : 0;
  }
}
