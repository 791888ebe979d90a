// CreateThread over POSIX threads. Threads run detached: a handle closed
// while its thread runs is safe, and nothing is left to join. The state a
// wait needs lives in a record shared by the handle and the thread, freed
// by whichever lets go last.
#include "platform/linux/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <mutex>

#include "platform/linux/handle_table.h"
#include "platform/linux/process_handles.h"
#include "platform/process_services.h"

namespace {

struct ThreadObject {
  std::mutex lock;
  std::condition_variable ended;
  bool finished;
  DWORD exitCode;
  std::atomic<int> holders;  // the handle and the running thread
  LPTHREAD_START_ROUTINE start;
  LPVOID argument;
};

thread_local ThreadObject* currentThread = nullptr;
std::atomic<DWORD> nextThreadId{4};

void LetGo(ThreadObject* thread) {
  if (thread->holders.fetch_sub(1) == 1) delete thread;
}

void ReleaseThreadObject(void* object) { LetGo(static_cast<ThreadObject*>(object)); }

void FinishThread(ThreadObject* thread, DWORD code) {
  {
    std::lock_guard<std::mutex> hold(thread->lock);
    thread->finished = true;
    thread->exitCode = code;
    thread->ended.notify_all();
  }
  currentThread = nullptr;
  LetGo(thread);
}

void* RunThread(void* object) {
  ThreadObject* thread = static_cast<ThreadObject*>(object);
  currentThread = thread;
  DWORD code = thread->start(thread->argument);
  FinishThread(thread, code);
  return nullptr;
}

// A stack the system refuses would leave the thread with the default of
// several megabytes; the thread is not started on one.
bool StartDetached(void* (*routine)(void*), void* argument, std::size_t stackSize) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  if (pthread_attr_setstacksize(&attributes, stackSize) != 0) {
    pthread_attr_destroy(&attributes);
    return false;
  }
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, routine, argument);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  return error == 0;
}

}  // namespace

std::size_t ChooseStackSize(std::size_t requested, std::size_t floor, std::size_t page,
                            std::size_t systemMinimum) {
  std::size_t size = requested > floor ? requested : floor;
  if (size < systemMinimum) size = systemMinimum;
  return (size + page - 1) / page * page;
}

std::size_t ThreadStackSize(SIZE_T requested) {
  // A waiter only waits and copies a few fields. The sanitizers' runtimes
  // print their reports on the thread's own stack and need more room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::size_t floor = 1024 * 1024;
#else
  const std::size_t floor = WAITER_STACK_SIZE;
#endif
  const long page = sysconf(_SC_PAGESIZE);
  // The C library's own figure for this machine; PTHREAD_STACK_MIN is that
  // of the machine it was built for.
  const long systemMinimum = sysconf(_SC_THREAD_STACK_MIN);
  return ChooseStackSize(requested, floor, page > 0 ? static_cast<std::size_t>(page) : 4096,
                         systemMinimum > 0 ? static_cast<std::size_t>(systemMinimum)
                                           : static_cast<std::size_t>(PTHREAD_STACK_MIN));
}

// The backend's own threads, the connector's and taskstats' listeners,
// read datagrams into buffers on their stacks, and the capture's work,
// with its /proc reads, runs on them: there are only two, each with room
// to spare.
constexpr std::size_t BackendStackSize = 256 * 1024;

bool StartBackendThread(void* (*routine)(void*), void* argument) {
  return StartDetached(routine, argument, ThreadStackSize(BackendStackSize));
}

HANDLE CreateThread(void*, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID argument,
                    DWORD flags, DWORD* threadId) {
  if (start == nullptr || (flags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);  // suspended starts are not offered
    return nullptr;
  }
  ThreadObject* thread = new ThreadObject();
  thread->finished = false;
  thread->exitCode = STILL_ACTIVE;
  thread->holders.store(2);
  thread->start = start;
  thread->argument = argument;
  if (!StartDetached(RunThread, thread, ThreadStackSize(stackSize))) {
    delete thread;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = nextThreadId.fetch_add(4);
  return AddHandle(HANDLE_KIND_THREAD, thread, ReleaseThreadObject);
}

void ExitThread(DWORD code) {
  if (currentThread != nullptr) FinishThread(currentThread, code);
  pthread_exit(nullptr);
}

DWORD WaitForThreadObject(void* object, DWORD milliseconds) {
  ThreadObject* thread = static_cast<ThreadObject*>(object);
  std::unique_lock<std::mutex> hold(thread->lock);
  if (milliseconds == INFINITE) {
    thread->ended.wait(hold, [thread] { return thread->finished; });
    return WAIT_OBJECT_0;
  }
  bool finished = thread->ended.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                         [thread] { return thread->finished; });
  return finished ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// One wait for every kind of handle the backend gives out.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  HandleUse use;
  if (!BeginAnyHandleUse(handle, &use)) return WAIT_FAILED;
  DWORD result;
  switch (use.kind) {
    case HANDLE_KIND_PROCESS:
      result = WaitForProcessObject(use.object, milliseconds);
      break;
    case HANDLE_KIND_THREAD:
      result = WaitForThreadObject(use.object, milliseconds);
      break;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      result = WAIT_FAILED;
      break;
  }
  EndHandleUse(&use);
  return result;
}
