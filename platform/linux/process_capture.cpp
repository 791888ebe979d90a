// Event capture over the process connector: a fork whose parent is in the
// watched tree adds the child, which is opened at once, while its PID still
// names it; an exec names it anew; the record is handed to the main thread
// once the process has exec'd or ended, or has run a while as its parent's
// program. Needs what the connector needs: root or CAP_NET_ADMIN.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/linux/clock.h"
#include "platform/linux/display_names.h"
#include "platform/linux/exit_connector.h"
#include "platform/linux/listed_starts.h"
#include "platform/linux/proc_files.h"
#include "platform/linux/process_object.h"
#include "platform/linux/process_pass.h"
#include "platform/linux/threads.h"
#include "platform/process_services.h"
#include "platform/wide_text.h"

namespace {

// A fork still running its parent's program is handed over after this long:
// by then most children have exec'd, and one that never does is recorded
// under its parent's program.
constexpr std::uint64_t ForkGraceNanoseconds = 250000000u;

// How long a process already reaped when its fork was read waits for its
// exit event, which carries its end, before it is handed over without one.
constexpr std::uint64_t ExitPatienceNanoseconds = 5000000000u;

// A connector event, or (NOTE_JOIN) a process a scan met.
enum NoteKind { NOTE_FORK, NOTE_COMM, NOTE_EXEC, NOTE_EXIT, NOTE_JOIN };

struct Note {
  NoteKind kind;
  DWORD pid;
  DWORD parentPid;
  int status;
  std::uint64_t monotonicNanoseconds;
  char command[16];
};

std::mutex notesLock;  // guards notes
std::condition_variable notesReady;
std::deque<Note> notes;
std::atomic<bool> capturing{false};

// The capture thread's own: the PIDs of the watched tree.
std::unordered_set<DWORD> watched;
DWORD ownPid = 0;

struct Pending {
  CAPTURED_PROCESS captured;
  bool settled;  // exec'd or ended: its program is known
  bool ended;
  std::uint64_t forkedAt;  // monotonic clock, the kernel's time of the fork
  char command[16];        // the command name an exec gave it, when one did
};

std::mutex pendingLock;  // guards pending
std::list<Pending> pending;

void AddNote(const Note& note) {
  {
    std::lock_guard<std::mutex> hold(notesLock);
    notes.push_back(note);
  }
  notesReady.notify_one();
}

void TakeConnectorEvent(const ConnectorEvent& event) {
  Note note;
  note.kind = event.kind == CONNECTOR_FORK   ? NOTE_FORK
              : event.kind == CONNECTOR_COMM ? NOTE_COMM
              : event.kind == CONNECTOR_EXEC ? NOTE_EXEC
                                             : NOTE_EXIT;
  note.pid = event.pid;
  note.parentPid = event.parentPid;
  note.status = event.status;
  note.monotonicNanoseconds = event.monotonicNanoseconds;
  std::memcpy(note.command, event.command, sizeof note.command);
  AddNote(note);
}

// The program pid runs: its executable, or, where that cannot be read (a
// zombie), the one given, else the kernel's command name.
void ReadProgram(DWORD pid, const char* fallbackPath, const char* commandName,
                 CAPTURED_PROCESS* captured) {
  char path[PATH_MAX];
  const char* used = nullptr;
  if (ReadExecutablePath(AT_FDCWD, pid, path, sizeof path) > 0)
    used = path;
  else if (fallbackPath != nullptr && fallbackPath[0] != 0)
    used = fallbackPath;
  if (used != nullptr) {
    SystemTextToDisplayName(PathBaseName(used), captured->ExeName, MAX_PATH);
    SystemTextToDisplayName(used, captured->FilePathName, MAX_PATH);
  } else {
    SystemTextToDisplayName(commandName, captured->ExeName, MAX_PATH);
    captured->FilePathName[0] = 0;
  }
}

// Opens pid for its record. A snapshot may have listed an earlier holder of
// the PID; the start read now is the one the handle must match.
void OpenCaptured(DWORD pid, DWORD parentPid, const char* fallbackPath,
                  CAPTURED_PROCESS* captured) {
  captured->ProcessID = pid;
  captured->ParentID = parentPid;
  captured->Process = nullptr;
  ProcStat stat;
  if (!ReadProcStat(AT_FDCWD, pid, &stat)) {
    stat.name[0] = 0;
  } else {
    NoteListedStart(pid, stat.startTicks);
    captured->Process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  }
  ReadProgram(pid, fallbackPath, stat.name, captured);
}

Pending* FindPending(DWORD pid) {
  for (Pending& entry : pending)
    if (entry.captured.ProcessID == pid) return &entry;
  return nullptr;
}

void Forked(DWORD pid, DWORD parentPid, std::uint64_t forkedAt) {
  if (parentPid == ownPid || watched.count(parentPid) == 0) return;
  watched.insert(pid);
  char parentPath[PATH_MAX];
  if (ReadExecutablePath(AT_FDCWD, parentPid, parentPath, sizeof parentPath) <= 0)
    parentPath[0] = 0;
  Pending entry;
  OpenCaptured(pid, parentPid, parentPath, &entry.captured);
  entry.settled = false;
  entry.ended = false;
  entry.forkedAt = forkedAt;
  entry.command[0] = 0;
  std::lock_guard<std::mutex> hold(pendingLock);
  pending.push_back(entry);
}

void CommandNamed(DWORD pid, const char* command) {
  std::lock_guard<std::mutex> hold(pendingLock);
  if (Pending* entry = FindPending(pid))
    std::memcpy(entry->command, command, sizeof entry->command);
}

void Execed(DWORD pid) {
  if (watched.count(pid) == 0) return;
  std::unique_lock<std::mutex> hold(pendingLock);
  if (Pending* entry = FindPending(pid)) {
    // Gone already, its executable unread: the name the exec gave it.
    ReadProgram(pid, nullptr, entry->command, &entry->captured);
    if (entry->captured.ExeName[0] == 0) SystemTextToDisplayName("?", entry->captured.ExeName, 2);
    entry->settled = true;
    return;
  }
  hold.unlock();
  // Already handed over under its earlier program: a new record, as a scan
  // would make on meeting it under its new name.
  ProcStat stat;
  if (!ReadProcStat(AT_FDCWD, pid, &stat)) return;
  Pending entry;
  OpenCaptured(pid, stat.parentPid, nullptr, &entry.captured);
  entry.settled = true;
  entry.ended = false;
  entry.forkedAt = MonotonicNanoseconds();
  entry.command[0] = 0;
  hold.lock();
  pending.push_back(entry);
}

// A process reaped before it could be opened is known from its events
// alone: its record gets a handle that holds its end as the kernel gave it.
void Exited(DWORD pid, int status, std::uint64_t exitedAt) {
  if (watched.erase(pid) == 0) return;
  std::lock_guard<std::mutex> hold(pendingLock);
  Pending* entry = FindPending(pid);
  if (entry == nullptr) return;
  entry->settled = true;
  entry->ended = true;
  if (entry->captured.Process == nullptr) {
    const std::uint64_t suspended = SuspendedNanoseconds();
    entry->captured.Process =
        OpenEndedProcess(pid, entry->forkedAt + suspended, exitedAt + suspended, status);
  }
}

void* CaptureProcesses(void*) {
  for (;;) {
    std::deque<Note> batch;
    {
      std::unique_lock<std::mutex> hold(notesLock);
      notesReady.wait(hold, [] { return !notes.empty(); });
      batch.swap(notes);
    }
    for (const Note& note : batch) {
      if (note.kind == NOTE_FORK)
        Forked(note.pid, note.parentPid, note.monotonicNanoseconds);
      else if (note.kind == NOTE_COMM)
        CommandNamed(note.pid, note.command);
      else if (note.kind == NOTE_EXEC)
        Execed(note.pid);
      else if (note.kind == NOTE_EXIT)
        Exited(note.pid, note.status, note.monotonicNanoseconds);
      else if (note.pid != ownPid)
        watched.insert(note.pid);
    }
  }
  return nullptr;
}

// The root and every process below it now; later ones come as forks.
void SeedWatched(DWORD rootPid) {
  watched.insert(rootPid);
  std::shared_ptr<const ProcessPass> pass = TakeProcessPass();
  if (pass == nullptr) return;
  for (bool grew = true; grew;) {
    grew = false;
    for (const PassEntry& entry : pass->entries)
      if (entry.pid != ownPid && watched.count(entry.parentPid) != 0 &&
          watched.insert(entry.pid).second)
        grew = true;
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
  SeedWatched(rootPid);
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
  const std::uint64_t now = MonotonicNanoseconds();
  std::lock_guard<std::mutex> hold(pendingLock);
  for (auto entry = pending.begin(); entry != pending.end(); ++entry) {
    const std::uint64_t age = now > entry->forkedAt ? now - entry->forkedAt : 0;
    if (!entry->settled && age < ForkGraceNanoseconds) continue;
    // Unopened: its end is still to come with its exit event.
    if (entry->captured.Process == nullptr && !entry->ended && age < ExitPatienceNanoseconds)
      continue;
    *captured = entry->captured;
    pending.erase(entry);
    return TRUE;
  }
  return FALSE;
}

void JoinProcessCapture(DWORD pid) {
  if (!capturing.load()) return;
  Note note;
  std::memset(&note, 0, sizeof note);
  note.kind = NOTE_JOIN;
  note.pid = pid;
  AddNote(note);
}
