// Event capture over the process connector and taskstats. A fork whose
// parent is a member of the watched tree makes the child a member, known by
// its PID and its start time; an exec names it anew; its exit event ends
// it. Taskstats, sent at every exit, names the processes gone before their
// executable could be read, and gives their processor times. The main
// thread gets a start report once a member's program is known (it exec'd,
// or ran a while as its parent's program) and an end report at its exit;
// nothing of the capture holds a pidfd. Needs what the connector needs:
// root or CAP_NET_ADMIN.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/linux/clock.h"
#include "platform/linux/display_names.h"
#include "platform/linux/exit_connector.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/process_object.h"
#include "platform/linux/process_pass.h"
#include "platform/linux/taskstats.h"
#include "platform/linux/threads.h"
#include "platform/process_services.h"

namespace {

// A fork still running its parent's program is reported after this long:
// by then most children have exec'd, and one that never does is recorded
// under its parent's program.
constexpr std::uint64_t ForkGraceNanoseconds = 250000000u;

// Taskstats is sent just before the connector's exit event, on a socket of
// its own: an exit waits this long for it before it is reported without.
constexpr std::uint64_t TaskstatsPatienceNanoseconds = 500000000u;

// Reports waiting for the main thread, at most: it takes them every 250 ms,
// and a table of records holds no more than 65,536.
constexpr std::size_t ReportCapacity = 16384;

// A connector event, a scan's join, or a taskstats exit.
enum NoteKind { NOTE_FORK, NOTE_COMM, NOTE_EXEC, NOTE_EXIT, NOTE_JOIN, NOTE_TASK_EXIT };

struct Note {
  NoteKind kind;
  DWORD pid;
  DWORD parentPid;
  int status;
  std::uint64_t nanoseconds;  // an event's time (monotonic clock); a join's start, in ticks
  std::uint64_t userMicroseconds;
  std::uint64_t systemMicroseconds;
  char command[16];
};

std::mutex notesLock;  // guards notes
std::condition_variable notesReady;
std::deque<Note> notes;
std::atomic<bool> capturing{false};

std::mutex reportsLock;  // guards reports and droppedReports
std::deque<CAPTURED_PROCESS> reports;
DWORD droppedReports = 0;

// A program a member runs, shared by a forked child until it execs.
struct Program {
  std::string path;  // empty when it could not be read
  std::string name;
};

// A process of the watched tree. The capture thread's own.
struct Member {
  DWORD parentPid;
  std::uint64_t startTicks;  // 0: not read, it was gone
  std::uint64_t forkedAt;    // monotonic clock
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
std::unordered_map<DWORD, Note> earlyTaskExits;
std::deque<DWORD> earlyOrder;
DWORD ownPid = 0;
bool taskstatsRunning = false;
DWORD lossesSeen = 0;  // the connector's lost events the members were checked for

void AddNote(const Note& note) {
  {
    std::lock_guard<std::mutex> hold(notesLock);
    notes.push_back(note);
  }
  notesReady.notify_one();
}

Note EmptyNote(NoteKind kind, DWORD pid) {
  Note note;
  std::memset(&note, 0, sizeof note);
  note.kind = kind;
  note.pid = pid;
  return note;
}

void TakeConnectorEvent(const ConnectorEvent& event) {
  Note note = EmptyNote(event.kind == CONNECTOR_FORK   ? NOTE_FORK
                        : event.kind == CONNECTOR_COMM ? NOTE_COMM
                        : event.kind == CONNECTOR_EXEC ? NOTE_EXEC
                                                       : NOTE_EXIT,
                        event.pid);
  note.parentPid = event.parentPid;
  note.status = event.status;
  note.nanoseconds = event.monotonicNanoseconds;
  std::memcpy(note.command, event.command, sizeof note.command);
  AddNote(note);
}

void TakeTaskExit(const TaskExit& exit) {
  Note note = EmptyNote(NOTE_TASK_EXIT, exit.pid);
  note.parentPid = exit.parentPid;
  note.status = exit.status;
  note.userMicroseconds = exit.userMicroseconds;
  note.systemMicroseconds = exit.systemMicroseconds;
  std::memcpy(note.command, exit.command, sizeof note.command);
  note.command[sizeof note.command - 1] = 0;
  AddNote(note);
}

FILETIME Split(std::uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

std::shared_ptr<const Program> ProgramAt(const char* path) {
  auto program = std::make_shared<Program>();
  program->path = path;
  program->name = PathBaseName(path);
  return program;
}

// The program pid runs now, from its executable; null when that cannot be
// read (it has ended).
std::shared_ptr<const Program> ReadProgram(DWORD pid) {
  char path[PATH_MAX];
  if (ReadExecutablePath(AT_FDCWD, pid, path, sizeof path) <= 0) return nullptr;
  return ProgramAt(path);
}

void Queue(const CAPTURED_PROCESS& report) {
  std::lock_guard<std::mutex> hold(reportsLock);
  if (reports.size() >= ReportCapacity) {
    ++droppedReports;
    return;
  }
  reports.push_back(report);
}

// Every report of a member carries what the record is keyed and timed by.
CAPTURED_PROCESS Describe(DWORD pid, const Member& member, DWORD report) {
  CAPTURED_PROCESS captured;
  std::memset(&captured, 0, sizeof captured);
  captured.Report = report;
  captured.ProcessID = pid;
  captured.ParentID = member.parentPid;
  // Gone before its start could be read: the fork's time, which the
  // kernel took a moment after the start.
  captured.CreationTime =
      Split(member.startTicks != 0 ? BootFileTime() + TicksToFileTimeUnits(member.startTicks)
                                   : BootClockToFileTime(member.forkedAt + SuspendedNanoseconds()));
  // The executable where an exec left a readable one, else the name the
  // kernel gave.
  const char* name = member.program != nullptr    ? member.program->name.c_str()
                     : member.exitCommand[0] != 0 ? member.exitCommand
                     : member.command[0] != 0     ? member.command
                                                  : "?";
  SystemTextToDisplayName(name, captured.ExeName, MAX_PATH);
  if (member.program != nullptr && !member.program->path.empty())
    SystemTextToDisplayName(member.program->path.c_str(), captured.FilePathName, MAX_PATH);
  return captured;
}

void ReportStart(DWORD pid, Member& member) {
  member.started = true;
  Queue(Describe(pid, member, CAPTURE_STARTED));
}

void ReportEnd(DWORD pid, Member& member) {
  CAPTURED_PROCESS captured = Describe(pid, member, CAPTURE_ENDED);
  // As a waiter's failed read of the code gives.
  captured.ExitCode = member.codeUnknown ? 0xFFFFu : ExitCodeFromWaitStatus(member.status);
  captured.ExitTime = Split(BootClockToFileTime(member.exitedAt + SuspendedNanoseconds()));
  captured.KernelTime = Split(member.systemMicroseconds * 10u);
  captured.UserTime = Split(member.userMicroseconds * 10u);
  Queue(captured);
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
  // Its start time tells it from a later holder of its PID. Gone already,
  // it is known by its events alone.
  ProcStat stat;
  if (ReadProcStat(AT_FDCWD, pid, &stat)) child.startTicks = stat.startTicks;
  // It runs its parent's program until it execs.
  Member& forker = parent->second;
  if (forker.program == nullptr) forker.program = ReadProgram(parentPid);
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
  member.program = ReadProgram(pid);
  // Unreadable: it has ended already, and taskstats will name it.
  if (member.program != nullptr) ReportStart(pid, member);
}

void KeepEarlyExit(const Note& note) {
  // The order may name exits taken since; it is bounded all the same.
  if (earlyOrder.size() >= EarlyExitCapacity) {
    earlyTaskExits.erase(earlyOrder.front());
    earlyOrder.pop_front();
  }
  earlyTaskExits.insert_or_assign(note.pid, note);
  earlyOrder.push_back(note.pid);
}

void TakeTimes(Member& member, const Note& note) {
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
  auto early = earlyTaskExits.find(pid);
  if (early != earlyTaskExits.end()) {
    TakeTimes(member, early->second);
    earlyTaskExits.erase(early);  // its place in the order goes with the oldest
  }
  if (Finish(pid, member, MonotonicNanoseconds())) members.erase(found);
}

void TaskExited(const Note& note) {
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
        (member.startTicks == 0 || stat.startTicks == member.startTicks))
      continue;
    member.ended = true;
    member.codeUnknown = true;
    member.exitedAt = now;
    member.haveTimes = true;
  }
}

void* CaptureProcesses(void*) {
  for (;;) {
    std::deque<Note> batch;
    {
      std::unique_lock<std::mutex> hold(notesLock);
      notesReady.wait_for(hold, std::chrono::milliseconds(50), [] { return !notes.empty(); });
      batch.swap(notes);
    }
    for (const Note& note : batch) {
      switch (note.kind) {
        case NOTE_FORK:
          Forked(note.pid, note.parentPid, note.nanoseconds);
          break;
        case NOTE_COMM:
          CommandNamed(note.pid, note.command);
          break;
        case NOTE_EXEC:
          Execed(note.pid);
          break;
        case NOTE_EXIT:
          Exited(note.pid, note.status, note.nanoseconds);
          break;
        case NOTE_TASK_EXIT:
          TaskExited(note);
          break;
        case NOTE_JOIN:
          Joined(note.pid, note.nanoseconds);
          break;
      }
    }
    const std::uint64_t now = MonotonicNanoseconds();
    CheckMembersAfterLoss(now);
    ReportOverdue(now);
  }
  return nullptr;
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
      member.scanWatched = true;
      members[entry.pid] = member;
      grew = true;
    }
  }
}

}  // namespace

BOOL StartProcessCapture(DWORD rootPid, const WCHAR** reason) {
  ownPid = static_cast<DWORD>(getpid());
  // Events read from here on wait in the notes until the thread runs.
  SetConnectorEventSink(TakeConnectorEvent);
  if (!StartExitConnector()) {
    SetConnectorEventSink(nullptr);
    *reason = WSTR("-ev needs root or CAP_NET_ADMIN: only scans record processes.\n");
    return FALSE;
  }
  // Without taskstats, processes gone before their executable is read keep
  // the name the kernel gave the connector, if any.
  taskstatsRunning = StartTaskstatsListener(TakeTaskExit);
  SeedMembers(rootPid);
  if (!StartBackendThread(CaptureProcesses, nullptr)) {
    SetConnectorEventSink(nullptr);
    *reason = WSTR("-ev: the capture thread could not start: only scans record processes.\n");
    return FALSE;
  }
  capturing.store(true);
  return TRUE;
}

BOOL NextCapturedProcess(CAPTURED_PROCESS* captured) {
  if (!capturing.load()) return FALSE;
  std::lock_guard<std::mutex> hold(reportsLock);
  if (reports.empty()) return FALSE;
  *captured = reports.front();
  reports.pop_front();
  return TRUE;
}

void JoinProcessCapture(DWORD pid, const FILETIME& creation) {
  if (!capturing.load()) return;
  const std::uint64_t created =
      (static_cast<std::uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  const std::uint64_t unitsPerTick = TicksToFileTimeUnits(1);
  Note note = EmptyNote(NOTE_JOIN, pid);
  note.nanoseconds = created > BootFileTime() ? (created - BootFileTime()) / unitsPerTick : 0;
  AddNote(note);
}

void GetCaptureLosses(CAPTURE_LOSSES* losses) {
  losses->Unopened = 0;
  losses->EventsLost = ConnectorEventsLost() + TaskstatsEventsLost();
  std::lock_guard<std::mutex> hold(reportsLock);
  losses->Dropped = droppedReports;
}
