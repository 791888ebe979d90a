#include "platform/linux/taskstats.h"

#include <linux/acct.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/taskstats.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/linux/clock.h"
#include "platform/linux/compat.h"
#include "platform/linux/threads.h"

namespace {

// A leader that ended while other threads of its process ran on. The
// process's end is reported by its last thread, whose name may be a
// worker's ("gmain", "pool-3"): the leader's is the one the process is
// known by. Such a record is wanted only until the rest of the process
// ends, usually within microseconds, so a few dozen suffice.
struct EndedLeader {
  DWORD pid;
  char command[16];
};
constexpr std::size_t leaderCapacity = 64;

// The leaders are touched only by whichever thread reads the socket: the
// starting thread until the listener thread exists, then that thread.
EndedLeader endedLeaders[leaderCapacity];
std::size_t nextLeader = 0;

TaskExitSink exitSink = nullptr;
std::uint16_t taskstatsFamily = 0;
int listenerSocket = -1;
std::once_flag startOnce;
std::atomic<bool> running{false};
std::atomic<DWORD> eventsLost{0};

// Versions from 12 on carry the thread group ID in the task's record and
// mark the last task of a process with AGROUP.
constexpr unsigned groupAwareVersion = 12;

// Enough for the largest message the kernel sends here (two records and
// their headers, well under 2 KiB for the structure as it stands), with
// room for the structure to grow.
constexpr std::size_t datagramCapacity = 16384;

void CopyCommand(char (&to)[16], const char* from, std::size_t available) {
  std::size_t length = 0;
  while (length < available && length < sizeof to - 1 && from[length] != 0) ++length;
  std::memcpy(to, from, length);
  std::memset(to + length, 0, sizeof to - length);
}

void RememberLeader(DWORD pid, const char* command, std::size_t available) {
  EndedLeader& leader = endedLeaders[nextLeader];
  leader.pid = pid;
  CopyCommand(leader.command, command, available);
  nextLeader = (nextLeader + 1) % leaderCapacity;
}

// Takes the most recent record of the process's leader into command, and
// drops every record of that process: a PID is reused only after the
// process has ended, so an older record could only mislead its successor.
bool TakeLeaderName(DWORD pid, char (&command)[16]) {
  bool found = false;
  for (std::size_t age = 1; age <= leaderCapacity; ++age) {
    EndedLeader& leader = endedLeaders[(nextLeader + leaderCapacity - age) % leaderCapacity];
    if (leader.pid != pid) continue;
    if (!found) std::memcpy(command, leader.command, sizeof command);
    found = true;
    leader.pid = 0;
  }
  return found;
}

// Calls handle(type, payload, length) for each whole attribute in a run
// of them. Attributes are only 4-byte aligned, so headers are copied out.
template <typename Handler>
void ForEachAttribute(const char* data, std::size_t length, Handler handle) {
  while (length >= NLA_HDRLEN) {
    nlattr header;
    std::memcpy(&header, data, sizeof header);
    if (header.nla_len < NLA_HDRLEN || header.nla_len > length) return;
    handle(header.nla_type & NLA_TYPE_MASK, data + NLA_HDRLEN,
           static_cast<std::size_t>(header.nla_len - NLA_HDRLEN));
    std::size_t step = NLA_ALIGN(header.nla_len);
    if (step >= length) return;
    data += step;
    length -= step;
  }
}

// Where version 12 put the thread group's ID and its elapsed time. The
// layout is the kernel's ABI; the offsets are spelled out so that older
// headers, which lack the fields, still build this.
constexpr std::size_t groupIdOffset = 368;
constexpr std::size_t groupElapsedOffset = 376;
#if TASKSTATS_VERSION >= 12
static_assert(offsetof(taskstats, ac_tgid) == groupIdOffset);
static_assert(offsetof(taskstats, ac_tgetime) == groupElapsedOffset);
#endif

// One task's exit: its ID, and its record, zero-filled past the end of
// what an older kernel sends.
struct TaskRecord {
  bool havePid;
  bool haveStats;
  DWORD pid;
  taskstats stats;
  DWORD groupId;                           // from version 12
  std::uint64_t groupElapsedMicroseconds;  // likewise
};

// Copies a field that may lie past the end of the record (left zero) or
// of this build's taskstats, from the unaligned payload.
template <typename Field>
void CopyField(const char* payload, std::size_t size, std::size_t offset, Field* field) {
  if (offset + sizeof *field <= size) std::memcpy(field, payload + offset, sizeof *field);
}

void ReadTaskRecord(const char* data, std::size_t length, TaskRecord* record) {
  ForEachAttribute(data, length, [&](unsigned type, const char* payload, std::size_t size) {
    if (type == TASKSTATS_TYPE_PID && size >= sizeof(std::uint32_t)) {
      std::uint32_t pid;
      std::memcpy(&pid, payload, sizeof pid);
      record->pid = pid;
      record->havePid = true;
    } else if (type == TASKSTATS_TYPE_STATS && size >= sizeof record->stats.version) {
      std::memcpy(&record->stats, payload,
                  size < sizeof record->stats ? size : sizeof record->stats);
      std::uint32_t groupId = 0;
      CopyField(payload, size, groupIdOffset, &groupId);
      record->groupId = groupId;
      CopyField(payload, size, groupElapsedOffset, &record->groupElapsedMicroseconds);
      record->haveStats = true;
    }
  });
}

void PassOn(const TaskRecord& task) {
  const taskstats& stats = task.stats;
  TaskExit exit;
  std::memset(&exit, 0, sizeof exit);
  exit.pid = task.pid;
  exit.parentPid = stats.ac_ppid;
  exit.status = static_cast<int>(stats.ac_exitcode);
  exit.userMicroseconds = stats.ac_utime;
  exit.systemMicroseconds = stats.ac_stime;
  exit.elapsedMicroseconds = stats.ac_etime;
  CopyCommand(exit.command, stats.ac_comm, sizeof stats.ac_comm);
  if (stats.version >= groupAwareVersion) {
    // The last thread to end need not be the leader (a program whose main
    // thread returned first); the process goes by the leader's ID and
    // name. When the leader is last, its own name is the current one, and
    // a record left is that of a leader an exec from another thread
    // replaced.
    char leaderCommand[16] = {};
    if (TakeLeaderName(task.groupId, leaderCommand) && task.pid != task.groupId)
      std::memcpy(exit.command, leaderCommand, sizeof exit.command);
    exit.pid = task.groupId;
    exit.elapsedMicroseconds = task.groupElapsedMicroseconds;
  }
  if (exitSink != nullptr) exitSink(exit);
}

// A task ended. From version 12 on only the task whose exit ends its
// process (marked AGROUP) is passed on. Comparing the task's ID with the
// thread group's would not do: a leader that ends while its threads run
// on has equal IDs long before the process ends, and when another thread
// execs, the old leader's record is sent with them although the process
// lives on. The thread group's record (TASKSTATS_TYPE_AGGR_TGID) would not
// do either: it comes only for processes that once had several threads,
// and holds delay totals alone.
void HandleTaskExit(const TaskRecord& task) {
  if (!task.havePid || !task.haveStats) return;
  const taskstats& stats = task.stats;
  if (stats.version >= groupAwareVersion && (stats.ac_flag & AGROUP) == 0) {
    if (task.pid == task.groupId) RememberLeader(task.pid, stats.ac_comm, sizeof stats.ac_comm);
    return;
  }
  PassOn(task);
}

// Calls handle for each netlink message in a datagram; one cut short by
// truncation fails NLMSG_OK and ends the walk.
template <typename Handler>
void ForEachMessage(const char* datagram, std::size_t length, Handler handle) {
  const nlmsghdr* header = reinterpret_cast<const nlmsghdr*>(datagram);
  int remaining = static_cast<int>(length);
  for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) handle(*header);
}

// The payload of a generic netlink message past its header, or false.
bool GenericPayload(const nlmsghdr& header, const char** data, std::size_t* length,
                    std::uint8_t* command) {
  if (header.nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN)) return false;
  genlmsghdr generic;
  std::memcpy(&generic, NLMSG_DATA(&header), sizeof generic);
  *command = generic.cmd;
  *data = static_cast<const char*>(NLMSG_DATA(&header)) + GENL_HDRLEN;
  *length = header.nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN);
  return true;
}

void HandleNotification(const nlmsghdr& header) {
  const char* data;
  std::size_t length;
  std::uint8_t command;
  if (header.nlmsg_type != taskstatsFamily || !GenericPayload(header, &data, &length, &command) ||
      command != TASKSTATS_CMD_NEW)
    return;
  // The thread group's record, when sent, follows the task's in the same
  // message and is not needed (see HandleTaskExit).
  ForEachAttribute(data, length, [](unsigned type, const char* payload, std::size_t size) {
    if (type != TASKSTATS_TYPE_AGGR_PID) return;
    TaskRecord task;
    std::memset(&task, 0, sizeof task);
    ReadTaskRecord(payload, size, &task);
    HandleTaskExit(task);
  });
}

// Reads one datagram, waiting for it when wait; its length, or -1 with
// errno set (EAGAIN when nothing waits). Lost notifications are counted.
ssize_t ReceiveDatagram(int socket, char* datagram, bool wait) {
  for (;;) {
    iovec buffer{datagram, datagramCapacity};
    msghdr message{};
    message.msg_iov = &buffer;
    message.msg_iovlen = 1;
    ssize_t length = recvmsg(socket, &message, wait ? 0 : MSG_DONTWAIT);
    if (length < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {
        eventsLost.fetch_add(1);
        continue;
      }
      return -1;
    }
    // Its whole messages are still read; the one cut short is lost.
    if ((message.msg_flags & MSG_TRUNC) != 0) eventsLost.fetch_add(1);
    return length;
  }
}

void* ListenForExits(void*) {
  // Static: a backend thread's stack is small, and the sink runs on it.
  alignas(nlmsghdr) static char datagram[datagramCapacity];
  for (;;) {
    ssize_t length = ReceiveDatagram(listenerSocket, datagram, true);
    if (length < 0) {
      // Not expected on a blocking netlink socket; a pause keeps a
      // lasting error from spinning.
      pollfd ready{listenerSocket, POLLIN, 0};
      poll(&ready, 1, 100);
      continue;
    }
    ForEachMessage(datagram, static_cast<std::size_t>(length),
                   [](const nlmsghdr& header) { HandleNotification(header); });
  }
  return nullptr;
}

// A request of the given type and generic command with one string
// attribute, terminated as the kernel's policies expect.
bool SendRequest(int socket, std::uint16_t type, std::uint16_t flags, std::uint8_t command,
                 std::uint8_t version, std::uint16_t attribute, const char* value,
                 std::uint32_t sequence) {
  constexpr std::size_t valueCapacity = 256;
  std::size_t valueLength = std::strlen(value) + 1;
  if (valueLength > valueCapacity) return false;
  alignas(nlmsghdr) char request[NLMSG_LENGTH(GENL_HDRLEN) + NLA_HDRLEN + valueCapacity] = {};
  std::size_t length = NLMSG_LENGTH(GENL_HDRLEN) + NLA_HDRLEN + NLA_ALIGN(valueLength);
  nlmsghdr header{};
  header.nlmsg_len = static_cast<std::uint32_t>(length);
  header.nlmsg_type = type;
  header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  header.nlmsg_seq = sequence;
  genlmsghdr generic{};
  generic.cmd = command;
  generic.version = version;
  nlattr named{};
  named.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + valueLength);
  named.nla_type = attribute;
  char* at = request;
  std::memcpy(at, &header, sizeof header);
  at += NLMSG_HDRLEN;
  std::memcpy(at, &generic, sizeof generic);
  at += GENL_HDRLEN;
  std::memcpy(at, &named, sizeof named);
  std::memcpy(at + NLA_HDRLEN, value, valueLength);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    ssize_t sent =
        sendto(socket, request, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    if (sent < 0 && errno == EINTR) continue;
    return sent == static_cast<ssize_t>(length);
  }
}

// Waits up to two seconds for the kernel's answer to the request with
// this sequence number: answer(header) returns true once it has taken it.
// Exit notifications read meanwhile are handled, not dropped.
template <typename Answer>
bool AwaitAnswer(int socket, std::uint32_t sequence, Answer answer) {
  std::uint64_t deadline = MonotonicNanoseconds() + 2000000000ull;
  alignas(nlmsghdr) static char datagram[datagramCapacity];
  for (;;) {
    if (AwaitReadableUntil(socket, deadline) <= 0) return false;
    ssize_t length = ReceiveDatagram(socket, datagram, false);
    if (length < 0) {
      if (errno == EAGAIN) continue;
      return false;
    }
    bool answered = false;
    ForEachMessage(datagram, static_cast<std::size_t>(length), [&](const nlmsghdr& header) {
      if (header.nlmsg_seq == sequence &&
          (header.nlmsg_type == NLMSG_ERROR || header.nlmsg_type == GENL_ID_CTRL)) {
        if (!answered) answered = answer(header);
      } else {
        HandleNotification(header);
      }
    });
    if (answered) return true;
  }
}

// The error code of an acknowledgement (0: done), or 1 for anything else.
int AcknowledgedError(const nlmsghdr& header) {
  if (header.nlmsg_type != NLMSG_ERROR || header.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
    return 1;
  nlmsgerr error;
  std::memcpy(&error, NLMSG_DATA(&header), sizeof error);
  return error.error;
}

// The family's ID from the generic netlink controller, or 0.
std::uint16_t ResolveFamily(int socket, std::uint32_t sequence) {
  if (!SendRequest(socket, GENL_ID_CTRL, 0, CTRL_CMD_GETFAMILY, 1, CTRL_ATTR_FAMILY_NAME,
                   TASKSTATS_GENL_NAME, sequence))
    return 0;
  std::uint16_t family = 0;
  AwaitAnswer(socket, sequence, [&](const nlmsghdr& header) {
    const char* data;
    std::size_t length;
    std::uint8_t command;
    if (header.nlmsg_type == NLMSG_ERROR) return true;  // ENOENT: no taskstats
    if (!GenericPayload(header, &data, &length, &command) || command != CTRL_CMD_NEWFAMILY)
      return false;
    ForEachAttribute(data, length, [&](unsigned type, const char* payload, std::size_t size) {
      if (type == CTRL_ATTR_FAMILY_ID && size >= sizeof family)
        std::memcpy(&family, payload, sizeof family);
    });
    return true;
  });
  return family;
}

bool Register(int socket, std::uint16_t attribute, const char* cpus, std::uint32_t sequence) {
  if (!SendRequest(socket, taskstatsFamily, NLM_F_ACK, TASKSTATS_CMD_GET, TASKSTATS_GENL_VERSION,
                   attribute, cpus, sequence))
    return false;
  int error = 1;
  AwaitAnswer(socket, sequence, [&](const nlmsghdr& header) {
    error = AcknowledgedError(header);
    return header.nlmsg_type == NLMSG_ERROR;
  });
  return error == 0;
}

// The CPUs that can ever be online, as the kernel lists them ("0-1",
// "0,2-7"): exits are sent to the listeners of the CPU they happen on,
// and a CPU brought online later must not go unheard.
bool ReadPossibleCpus(char* cpus, std::size_t capacity) {
  FILE* file = std::fopen("/sys/devices/system/cpu/possible", "re");
  if (file == nullptr) return false;
  bool read = std::fgets(cpus, static_cast<int>(capacity), file) != nullptr;
  std::fclose(file);
  if (!read) return false;
  cpus[std::strcspn(cpus, "\n")] = 0;
  return cpus[0] != 0;
}

bool Start(TaskExitSink sink) {
  char cpus[200];
  if (!ReadPossibleCpus(cpus, sizeof cpus)) return false;
  // Exits come in bursts (a build, a shell loop) faster than one thread
  // is scheduled to read them: the queue must hold thousands.
  int socket = OpenNetlinkSocket(NETLINK_GENERIC, 8 << 20);
  if (socket < 0) return false;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;  // nl_pid 0: the kernel picks the port
  std::uint32_t sequence =
      static_cast<std::uint32_t>(getpid()) ^ static_cast<std::uint32_t>(MonotonicNanoseconds());
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socket);
    return false;
  }
  taskstatsFamily = ResolveFamily(socket, sequence);
  if (taskstatsFamily == 0) {
    close(socket);
    return false;
  }
  exitSink = sink;
  listenerSocket = socket;
  if (!Register(socket, TASKSTATS_CMD_ATTR_REGISTER_CPUMASK, cpus, sequence + 1) ||
      !StartBackendThread(ListenForExits, nullptr)) {
    // The kernel may hold the registration even so (an answer that came
    // too late is no refusal), and would keep it until a send found the
    // socket closed.
    exitSink = nullptr;
    Register(socket, TASKSTATS_CMD_ATTR_DEREGISTER_CPUMASK, cpus, sequence + 2);
    listenerSocket = -1;
    taskstatsFamily = 0;
    close(socket);
    return false;
  }
  return true;
}

}  // namespace

bool StartTaskstatsListener(TaskExitSink sink) {
  std::call_once(startOnce, [sink] { running.store(Start(sink)); });
  return running.load();
}

DWORD TaskstatsEventsLost(void) { return eventsLost.load(); }
