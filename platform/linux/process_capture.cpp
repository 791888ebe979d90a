// Event capture over the process connector and taskstats. A fork whose
// parent is a member of the watched tree makes the child a member, known by
// its PID and its start time; an exec names it anew; its exit event ends
// it. Taskstats, sent at every exit, names the processes gone before their
// executable could be read, and gives their processor times. The main
// thread gets a start report once a member's program is known (it exec'd,
// or ran a while as its parent's program) and an end report at its exit;
// nothing of the capture holds a pidfd. Each event is handled on the thread
// that read it, under the capture's lock, with no hand-over: the exec's
// read of the executable comes as early as it can. The main thread's calls
// do what waits for time (the fork's grace, the patience for taskstats).
// Needs what the connector needs: root or CAP_NET_ADMIN.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/utf8.h"
#include "platform/common/capture_reports.h"
#include "platform/linux/clock.h"
#include "platform/linux/command_lines.h"
#include "platform/linux/exit_connector.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/process_handles.h"
#include "platform/linux/process_pass.h"
#include "platform/linux/taskstats.h"
#include "platform/process_services.h"

namespace {

// A fork still running its parent's program is reported after this long:
// by then most children have exec'd, and one that never does is recorded
// under its parent's program.
constexpr std::uint64_t ForkGraceNanoseconds = 250000000u;

// Taskstats is sent just before the connector's exit event, on a socket of
// its own, read by a thread of its own that a loaded machine may leave
// waiting for longer than half a second: an exit waits this long for it
// before it is reported without (and, with no executable read, unnamed).
constexpr std::uint64_t TaskstatsPatienceNanoseconds = 5000000000u;

// Guards everything below, and all of the capture's state.
std::mutex captureLock;
bool capturing = false;
// Until the tree is seeded, the connector's events wait here.
bool seeded = false;
std::deque<ConnectorEvent> earlyEvents;

// A program a member runs, shared by a forked child until it execs.
struct Program {
  std::string path;  // empty when it could not be read
  std::string name;
  std::string commandLine;  // as /proc gives it; empty when it could not be read
  bool commandLineCut;
};

// A process of the watched tree.
struct Member {
  DWORD parentPid;
  std::uint64_t startTicks;  // since boot, as /proc counts it
  std::uint64_t startedAt;   // the same on the monotonic clock
  std::uint64_t forkedAt;    // monotonic clock; 0 for a member a fork event did not bring
  // Opened and watched by a scan, which reports its end: the capture only
  // follows its forks, and the programs it execs.
  bool scanWatched;
  bool started;                            // its start report went out
  std::shared_ptr<const Program> program;  // null until known
  char command[16];                        // the kernel's command name, when an event gave one
  // Taskstats's, of the program it ended in. The two sockets are read
  // apart, so it may come before the exec event that made that program.
  char exitCommand[16];
  bool ended;
  bool codeUnknown;  // its exit event was lost
  int status;
  std::uint64_t exitedAt;  // monotonic clock
  bool haveTimes;          // taskstats came
  std::uint64_t userMicroseconds;
  std::uint64_t systemMicroseconds;
};

std::unordered_map<DWORD, Member> members;

// Taskstats and the connector are two sockets read by two threads: an
// exit's taskstats can come before the fork that made the process a member.
// The latest such exits wait here for it, oldest dropped first.
constexpr std::size_t EarlyExitCapacity = 8192;
struct EarlyExit {
  TaskExit exit;
  std::uint64_t receivedAt;  // monotonic clock
};
std::unordered_map<DWORD, EarlyExit> earlyTaskExits;
std::deque<DWORD> earlyOrder;
DWORD ownPid = 0;
bool taskstatsRunning = false;
DWORD lossesSeen = 0;  // the connector's lost events the members were checked for

// A start as /proc counts it (ticks since boot) on the monotonic clock,
// which stands still while the machine is suspended.
std::uint64_t MonotonicFromTicks(std::uint64_t ticks) {
  const std::uint64_t boot = ticks * TicksToNanoseconds(1);
  const std::uint64_t suspended = SuspendedNanoseconds();
  return boot > suspended ? boot - suspended : 0;
}

std::shared_ptr<Program> ProgramAt(const char* path) {
  auto program = std::make_shared<Program>();
  program->path = path;
  program->name = PathBaseName(path);
  return program;
}

// The program pid runs now, from its executable, with the command line it
// was started with; null when that cannot be read (it has ended). A member
// forked at startTicks may be listed a tick later.
std::shared_ptr<const Program> ReadProgram(DWORD pid, std::uint64_t startTicks) {
  char path[PATH_MAX];
  if (ReadExecutablePath(AT_FDCWD, pid, path, sizeof path) <= 0) return nullptr;
  auto program = ProgramAt(path);
  ReadCommandLineBytes(pid, startTicks, 1, &program->commandLine, &program->commandLineCut);
  return program;
}

// The command lines of reports on their way to the main thread, by the key
// each report carries, until GetCapturedCommandLine takes them. Only a
// report that may make a record carries one; the oldest go first past the
// bound, which is the report queue's own.
constexpr std::size_t CommandLineKeyCapacity = 16384;
std::unordered_map<DWORD, std::shared_ptr<const Program>> keyedPrograms;
std::deque<DWORD> keyOrder;
DWORD lastKey = 0;

DWORD KeyCommandLine(const std::shared_ptr<const Program>& program) {
  if (program == nullptr || program->commandLine.empty()) return 0;
  if (keyOrder.size() >= CommandLineKeyCapacity) {
    keyedPrograms.erase(keyOrder.front());
    keyOrder.pop_front();
  }
  if (++lastKey == 0) ++lastKey;
  keyedPrograms[lastKey] = program;
  keyOrder.push_back(lastKey);
  return lastKey;
}

// Every report of a member carries what the record is keyed and timed by.
CAPTURED_PROCESS Describe(DWORD pid, const Member& member, DWORD report) {
  CAPTURED_PROCESS captured;
  std::memset(&captured, 0, sizeof captured);
  captured.Report = report;
  captured.ProcessID = pid;
  captured.ParentID = member.parentPid;
  // A fork's own time where the capture saw it, else the start /proc gave.
  captured.CreationTime = SplitFileTime(
      member.forkedAt != 0 ? BootClockToFileTime(member.forkedAt + SuspendedNanoseconds())
                           : BootFileTime() + TicksToFileTimeUnits(member.startTicks));
  // The executable where an exec left a readable one, else the name the
  // kernel gave.
  const char* name = member.program != nullptr    ? member.program->name.c_str()
                     : member.exitCommand[0] != 0 ? member.exitCommand
                     : member.command[0] != 0     ? member.command
                                                  : "?";
  SystemNameToUtf16(name, captured.ExeName, MAX_PATH);
  if (member.program != nullptr && !member.program->path.empty())
    SystemNameToUtf16(member.program->path.c_str(), captured.FilePathName, MAX_PATH);
  return captured;
}

void ReportStart(DWORD pid, Member& member) {
  member.started = true;
  CAPTURED_PROCESS captured = Describe(pid, member, CAPTURE_STARTED);
  captured.CommandLineKey = KeyCommandLine(member.program);
  QueueCaptureReport(captured);
}

void ReportEnd(DWORD pid, Member& member) {
  CAPTURED_PROCESS captured = Describe(pid, member, CAPTURE_ENDED);
  // As a waiter's failed read of the code gives.
  captured.ExitCode = member.codeUnknown ? 0xFFFFu : ExitCodeFromWaitStatus(member.status);
  if (!member.codeUnknown && WIFSIGNALED(member.status))
    captured.EndSignal = static_cast<DWORD>(WTERMSIG(member.status));
  // An end report alone makes the record.
  if (!member.started) captured.CommandLineKey = KeyCommandLine(member.program);
  captured.ExitTime = SplitFileTime(BootClockToFileTime(member.exitedAt + SuspendedNanoseconds()));
  captured.KernelTime = SplitFileTime(member.systemMicroseconds * 10u);
  captured.UserTime = SplitFileTime(member.userMicroseconds * 10u);
  QueueCaptureReport(captured);
}

// A member whose end is known and whose name is as good as it gets leaves
// the tree with its end report: a later fork or join for its PID names
// another process.
bool Finish(DWORD pid, Member& member, std::uint64_t now) {
  if (!member.ended) return false;
  const bool waitForTaskstats =
      !member.haveTimes && taskstatsRunning && now - member.exitedAt < TaskstatsPatienceNanoseconds;
  if (waitForTaskstats) return false;
  if (!member.scanWatched || member.started) ReportEnd(pid, member);
  return true;
}

void Forked(DWORD pid, DWORD parentPid, std::uint64_t forkedAt) {
  if (pid == ownPid) return;
  auto parent = members.find(parentPid);
  if (parent == members.end() || parent->second.ended) return;
  Member child{};
  child.parentPid = parentPid;
  child.forkedAt = forkedAt;
  // The kernel counts the start from the fork: the fork event's time, on the
  // boot clock, is the start to the tick, and finer than /proc gives it.
  child.startTicks = (forkedAt + SuspendedNanoseconds()) / TicksToNanoseconds(1);
  child.startedAt = forkedAt;
  // It runs its parent's program until it execs.
  Member& forker = parent->second;
  if (forker.program == nullptr) forker.program = ReadProgram(parentPid, forker.startTicks);
  child.program = forker.program;
  std::memcpy(child.command, forker.command, sizeof child.command);
  members[pid] = child;
}

void CommandNamed(DWORD pid, const char* command) {
  auto member = members.find(pid);
  if (member != members.end()) std::memcpy(member->second.command, command, 16);
}

void Execed(DWORD pid) {
  auto found = members.find(pid);
  if (found == members.end()) return;
  Member& member = found->second;
  // A start already reported, by the capture or a scan, was the earlier
  // program's: the new one is a record of its own, as a scan would make.
  if (member.started || member.scanWatched) {
    member.scanWatched = false;
    member.started = false;
  }
  member.command[0] = 0;
  member.program = ReadProgram(pid, member.startTicks);
  // Unreadable: it has ended already, and taskstats will name it.
  if (member.program != nullptr) ReportStart(pid, member);
}

void KeepEarlyExit(const TaskExit& note) {
  // The order may name exits taken since; it is bounded all the same.
  if (earlyOrder.size() >= EarlyExitCapacity) {
    earlyTaskExits.erase(earlyOrder.front());
    earlyOrder.pop_front();
  }
  earlyTaskExits.insert_or_assign(note.pid, EarlyExit{note, MonotonicNanoseconds()});
  earlyOrder.push_back(note.pid);
}

void TakeTimes(Member& member, const TaskExit& note) {
  member.haveTimes = true;
  member.userMicroseconds = note.userMicroseconds;
  member.systemMicroseconds = note.systemMicroseconds;
  std::memcpy(member.exitCommand, note.command, 16);
}

void Exited(DWORD pid, int status, std::uint64_t exitedAt) {
  auto found = members.find(pid);
  if (found == members.end()) return;
  Member& member = found->second;
  member.ended = true;
  member.status = status;
  member.exitedAt = exitedAt;
  // Only an exit read after the member started is its own: the one kept
  // may be an earlier holder's of the PID.
  auto early = earlyTaskExits.find(pid);
  if (early != earlyTaskExits.end() && early->second.receivedAt >= member.startedAt) {
    TakeTimes(member, early->second.exit);
    earlyTaskExits.erase(early);  // its place in the order goes with the oldest
  }
  if (Finish(pid, member, MonotonicNanoseconds())) members.erase(found);
}

void TaskExited(const TaskExit& note) {
  auto found = members.find(note.pid);
  if (found == members.end()) {
    KeepEarlyExit(note);
    return;
  }
  Member& member = found->second;
  TakeTimes(member, note);
  if (Finish(note.pid, member, MonotonicNanoseconds())) members.erase(found);
}

// A process a scan met and opened: a member from now on, with the start
// time the scan saw, unless it has ended or its PID has gone to another
// process since (a zombie's exit, already handled, left it listed).
void Joined(DWORD pid, std::uint64_t startTicks) {
  if (pid == ownPid || members.count(pid) != 0) return;
  ProcStat stat;
  if (!ReadProcStat(AT_FDCWD, pid, &stat) || stat.state == 'Z' || stat.state == 'X') return;
  if (startTicks != 0 && stat.startTicks != startTicks) return;
  Member member{};
  member.parentPid = stat.parentPid;
  member.startTicks = stat.startTicks;
  member.startedAt = MonotonicFromTicks(stat.startTicks);
  member.scanWatched = true;
  members[pid] = member;
}

// Members still in their parent's program past the grace are reported
// under it; ended ones still waiting for taskstats are reported without.
void ReportOverdue(std::uint64_t now) {
  for (auto member = members.begin(); member != members.end();) {
    Member& m = member->second;
    if (!m.started && !m.scanWatched && !m.ended && m.program != nullptr &&
        now - m.forkedAt >= ForkGraceNanoseconds)
      ReportStart(member->first, m);
    if (Finish(member->first, m, now))
      member = members.erase(member);
    else
      ++member;
  }
}

// Lost events may have been exits: a member whose PID is gone, or held by
// another process now, has ended unseen. It leaves the tree (its PID must
// not bring the next holder's forks in), with an end whose code could not
// be read.
void CheckMembersAfterLoss(std::uint64_t now) {
  const DWORD lost = ConnectorEventsLost();
  if (lost == lossesSeen) return;
  lossesSeen = lost;
  for (auto& [pid, member] : members) {
    if (member.ended) continue;
    ProcStat stat;
    if (ReadProcStat(AT_FDCWD, pid, &stat) && stat.state != 'Z' && stat.state != 'X' &&
        // The fork event comes a moment after the start: a tick later at most.
        member.startTicks >= stat.startTicks && member.startTicks - stat.startTicks <= 1)
      continue;
    member.ended = true;
    member.codeUnknown = true;
    member.exitedAt = now;
    member.haveTimes = true;
  }
}

void Take(const ConnectorEvent& event) {
  switch (event.kind) {
    case CONNECTOR_FORK:
      Forked(event.pid, event.parentPid, event.monotonicNanoseconds);
      break;
    case CONNECTOR_COMM:
      CommandNamed(event.pid, event.command);
      break;
    case CONNECTOR_EXEC:
      Execed(event.pid);
      break;
    case CONNECTOR_EXIT:
      Exited(event.pid, event.status, event.monotonicNanoseconds);
      break;
    case CONNECTOR_NONE:
      break;
  }
}

// On the connector's reading thread.
void TakeConnectorEvent(const ConnectorEvent& event) {
  std::lock_guard<std::mutex> hold(captureLock);
  if (!seeded)
    earlyEvents.push_back(event);
  else
    Take(event);
}

// On the taskstats thread.
void TakeTaskExit(const TaskExit& exit) {
  std::lock_guard<std::mutex> hold(captureLock);
  // Before the tree is seeded, kept for the connector's events that wait.
  if (seeded)
    TaskExited(exit);
  else
    KeepEarlyExit(exit);
}

// The root and every process below it now, as the first scan will watch
// them; later ones come as forks.
void SeedMembers(DWORD rootPid) {
  Member root{};
  root.scanWatched = true;
  members[rootPid] = root;
  std::shared_ptr<const ProcessPass> pass = TakeProcessPass();
  if (pass == nullptr) return;
  for (bool grew = true; grew;) {
    grew = false;
    for (const PassEntry& entry : pass->entries) {
      if (entry.pid == ownPid || members.count(entry.parentPid) == 0 ||
          members.count(entry.pid) != 0)
        continue;
      Member member{};
      member.parentPid = entry.parentPid;
      member.startTicks = entry.startTicks;
      member.startedAt = MonotonicFromTicks(entry.startTicks);
      member.scanWatched = true;
      members[entry.pid] = member;
      grew = true;
    }
  }
}

}  // namespace

BOOL StartProcessCapture(DWORD rootPid, const WCHAR** reason) {
  ownPid = static_cast<DWORD>(getpid());
  // Events read from here on wait until the tree is seeded.
  SetConnectorEventSink(TakeConnectorEvent);
  if (!StartExitConnector()) {
    SetConnectorEventSink(nullptr);
    *reason = WSTR("-ev needs root or CAP_NET_ADMIN: only scans record processes.\n");
    return FALSE;
  }
  // Without taskstats, processes gone before their executable is read keep
  // the name the kernel gave the connector, if any.
  const bool taskstats = StartTaskstatsListener(TakeTaskExit);
  std::lock_guard<std::mutex> hold(captureLock);
  taskstatsRunning = taskstats;
  SeedMembers(rootPid);
  seeded = true;
  for (const ConnectorEvent& event : earlyEvents) Take(event);
  earlyEvents.clear();
  earlyEvents.shrink_to_fit();
  capturing = true;
  return TRUE;
}

BOOL NextCapturedProcess(CAPTURED_PROCESS* captured) {
  std::lock_guard<std::mutex> hold(captureLock);
  if (!capturing) return FALSE;
  if (!CaptureReportsWaiting()) {
    const std::uint64_t now = MonotonicNanoseconds();
    CheckMembersAfterLoss(now);
    ReportOverdue(now);
  }
  return TakeCaptureReport(captured);
}

void JoinProcessCapture(DWORD pid, const FILETIME& creation) {
  const std::uint64_t created =
      (static_cast<std::uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  const std::uint64_t unitsPerTick = TicksToFileTimeUnits(1);
  std::lock_guard<std::mutex> hold(captureLock);
  if (capturing)
    Joined(pid, created > BootFileTime() ? (created - BootFileTime()) / unitsPerTick : 0);
}

// /proc counts start times in clock ticks.
std::uint64_t CreationTimeStep(void) { return TicksToFileTimeUnits(1); }

void GetCaptureLosses(CAPTURE_LOSSES* losses) {
  losses->Unopened = 0;
  losses->EventsLost = ConnectorEventsLost() + TaskstatsEventsLost();
  losses->Dropped = DroppedCaptureReports();
}

BOOL GetCapturedCommandLine(const CAPTURED_PROCESS* captured, WCHAR* words, DWORD size, DWORD* used,
                            BOOL* cut) {
  std::shared_ptr<const Program> program;
  {
    std::lock_guard<std::mutex> hold(captureLock);
    auto keyed = keyedPrograms.find(captured->CommandLineKey);
    if (captured->CommandLineKey == 0 || keyed == keyedPrograms.end()) return FALSE;
    program = keyed->second;
    keyedPrograms.erase(keyed);  // its place in the order goes with the oldest
  }
  *used = CommandLineBytesToWords(program->commandLine, words, size);
  *cut = program->commandLineCut ? TRUE : FALSE;
  return TRUE;
}
