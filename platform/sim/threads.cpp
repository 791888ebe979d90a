// Threads run on real POSIX threads; waits block on the simulated objects.
#include <algorithm>
#include <chrono>

#include "platform/sim/world.h"

namespace sim {

namespace {

// Sanitizers widen every frame, so a waiter gets more than the stack the
// program asks for; the request is still honoured when larger.
constexpr std::size_t MinimumStack = 512u * 1024u;

// The routine runs without the world lock, and its result is recorded under the lock. A code set
// by ExitThread is kept over the routine's return value. Both conditions are notified: the
// thread's own wakes waiters on its handle, and ThreadsChanged wakes WaitForThreadsIdle.
void* RunSimThread(void* argument) {
  SimThread* thread = static_cast<SimThread*>(argument);
  SetCurrentSimThread(thread);
  DWORD code = thread->start(thread->argument);
  std::lock_guard<std::mutex> lock(WorldMutex());
  if (!thread->exitThreadCalled) thread->exitCode = code;
  thread->finished = true;
  ++TheWorld().threadsFinished;
  thread->changed.notify_all();
  ThreadsChanged().notify_all();
  return nullptr;
}

// A thread is blocked only while its handle is still open and its object is unsignalled. A closed
// or signalled handle means the wait is about to return, so the thread is not idle yet.
bool BlockedLocked(const World& world, const SimThread& thread) {
  return thread.waitingOn != nullptr && thread.waitingOn->open &&
         !SignalledLocked(world, *thread.waitingOn);
}

}  // namespace

// A thread handle is signalled once its routine has finished. A process handle needs the process
// ended and waiters not held, and, while stepping, LetWaitersReport for it. For example, an ended
// process with stepping on and no LetWaitersReport keeps its waiters blocked.
bool SignalledLocked(const World& world, const HandleEntry& entry) {
  if (entry.kind == HandleKind::Thread) return entry.thread->finished;
  return entry.process->ended && !world.holdWaiters &&
         (!world.stepWaiters || entry.process->waitersLetGo);
}

void StepWaiters(bool on) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  world.stepWaiters = on;
  // Turning stepping off can make waits satisfiable, so every process's waiters are woken to
  // re-check. Turning it on needs no wake.
  if (!on)
    for (const auto& process : world.everyProcess) process->changed.notify_all();
}

bool LetWaitersReport(DWORD pid) {
  {
    std::lock_guard<std::mutex> lock(WorldMutex());
    World& world = TheWorld();
    std::shared_ptr<SimProcess> process;
    // The last match is kept, so under PID reuse the most recently added process with that PID is
    // let go.
    for (const auto& candidate : world.everyProcess)
      if (candidate->pid == pid) process = candidate;
    if (process == nullptr) TestMistake("LetWaitersReport: no process " + std::to_string(pid));
    process->waitersLetGo = true;
    process->changed.notify_all();
  }
  // The lock is released first because WaitForThreadsIdle takes it itself.
  return WaitForThreadsIdle();
}

void HoldWaiters(bool hold) {
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  world.holdWaiters = hold;
  if (!hold)
    for (const auto& process : world.everyProcess) process->changed.notify_all();
}

bool WaitForThreadsIdle() {
  std::unique_lock<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  auto idle = [&world] {
    return std::all_of(world.threads.begin(), world.threads.end(),
                       [&world](const std::shared_ptr<SimThread>& thread) {
                         return thread->finished || BlockedLocked(world, *thread);
                       });
  };
  // The deadline is real time; the simulated clock plays no part.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Woken on every block and finish; the short period also covers a thread
  // whose wait became satisfiable without a notification reaching us.
  while (!idle()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ThreadsChanged().wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

int ThreadsStarted() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return static_cast<int>(TheWorld().threads.size());
}

int ThreadsFinished() {
  std::lock_guard<std::mutex> lock(WorldMutex());
  return TheWorld().threadsFinished;
}

}  // namespace sim

HANDLE CreateThread(void* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID argument,
                    DWORD flags, DWORD* threadId) {
  using namespace sim;
  static_cast<void>(security);
  static_cast<void>(flags);
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  DWORD error = 0;
  if (FaultDueLocked(world, Op::CreateThread, &error)) {
    SetLastError(error);
    return nullptr;
  }
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The shared_ptr in world.threads keeps the SimThread alive while the new POSIX thread uses the
  // raw pointer it is given.
  auto thread = std::make_shared<SimThread>();
  thread->start = start;
  thread->argument = argument;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // A 64 KiB request gets 512 KiB, while a 1 MiB request stays 1 MiB.
  pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackSize, MinimumStack));
  int started = pthread_create(&thread->thread, &attributes, RunSimThread, thread.get());
  pthread_attr_destroy(&attributes);
  // On a pthread_create failure nothing is recorded, so the thread is neither counted nor joined
  // by Reset.
  if (started != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The new thread may already be running, but RunSimThread waits on the world mutex held here, so
  // this record comes before its finish.
  world.threads.push_back(thread);
  auto entry = std::make_shared<HandleEntry>();
  entry->kind = HandleKind::Thread;
  entry->thread = thread;
  // Ids advance by 4 from world.nextThreadId, and only when the caller asks for one.
  if (threadId != nullptr) {
    *threadId = world.nextThreadId;
    world.nextThreadId += 4;
  }
  return NewHandleLocked(world, entry);
}

// Returns to the routine, which the program ends right after this call;
// the code is kept as the thread's exit code.
void ExitThread(DWORD code) {
  using namespace sim;
  SimThread* thread = CurrentSimThread();
  if (thread == nullptr) TestMistake("ExitThread called on a thread CreateThread did not start");
  std::lock_guard<std::mutex> lock(WorldMutex());
  thread->exitThreadCalled = true;
  thread->exitCode = code;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  using namespace sim;
  std::unique_lock<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  std::shared_ptr<HandleEntry> entry = FindOpenHandleLocked(world, handle, "WaitForSingleObject");
  if (entry == nullptr) return WAIT_FAILED;
  if (entry->kind != HandleKind::Process && entry->kind != HandleKind::Thread) {
    RecordMisuseLocked(world, "WaitForSingleObject", handle, "not a process or thread handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // A process handle opened without SYNCHRONIZE cannot be waited on.
  if (entry->kind == HandleKind::Process && (entry->access & SYNCHRONIZE) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return WAIT_FAILED;
  }
  // Closing the handle also ends the wait. The check below then turns that into WAIT_FAILED with
  // ERROR_INVALID_HANDLE.
  auto done = [&world, &entry] { return !entry->open || SignalledLocked(world, *entry); };
  if (!done()) {
    std::condition_variable& changed =
        entry->kind == HandleKind::Process ? entry->process->changed : entry->thread->changed;
    SimThread* self = CurrentSimThread();
    ++entry->waiters;
    // Only threads started by CreateThread record what they wait on, and the test's own thread
    // does not. The notify lets WaitForThreadsIdle re-check.
    if (self != nullptr) {
      self->waitingOn = entry;
      ThreadsChanged().notify_all();
    }
    bool satisfied = true;
    // wait_for counts real milliseconds and returns the predicate's value, so a false result means
    // the time ran out first.
    if (milliseconds == INFINITE)
      changed.wait(lock, done);
    else
      satisfied = changed.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
    --entry->waiters;
    if (self != nullptr) self->waitingOn.reset();
    // A timeout returns before the open check, so it never reports WAIT_FAILED.
    if (!satisfied) return WAIT_TIMEOUT;
  }
  if (!entry->open) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return WAIT_OBJECT_0;
}
