/*
 * Holds the state every sim source file shares: the world, its mutex and the threads-changed
 * signal are built on first use and never freed, while the current sim thread and the last error
 * are kept per thread.
 */
#include "platform/sim/world.h"

#include <cstdio>
#include <cstdlib>

#include "common/utf8.h"

namespace sim {

namespace {

thread_local SimThread* currentSimThread = nullptr;
// Per thread, as on Windows: an error set on one thread never shows in another's GetLastError.
thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

// Never destroyed: threads a test left running may still reach the world
// while the binary's static objects are being torn down.
World& TheWorld() {
  static World* world = new World;
  return *world;
}

std::mutex& WorldMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

std::condition_variable& ThreadsChanged() {
  static std::condition_variable* changed = new std::condition_variable;
  return *changed;
}

bool OnSimThread() { return currentSimThread != nullptr; }

SimThread* CurrentSimThread() { return currentSimThread; }

void SetCurrentSimThread(SimThread* thread) { currentSimThread = thread; }

void TestMistake(const std::string& what) {
  std::fprintf(stderr, "sim: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string ToUtf8(const WCHAR* text) {
  if (text == nullptr) return std::string();
  // Measured first with no buffer; the second call gets one unit more, room for the terminator the
  // string holds past its end.
  std::size_t needed = Utf16ToUtf8(text, nullptr, 0);
  std::string result(needed, '\0');
  Utf16ToUtf8(text, result.data(), needed + 1);
  return result;
}

FILETIME ToFileTime(std::uint64_t value) {
  FILETIME time;
  // Splits the 64-bit count into halves: 0x100000002 gives high 1, low 2.
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

std::u16string ToUtf16(const std::string& text) {
  std::size_t needed = Utf8ToUtf16(text.c_str(), nullptr, 0);
  std::u16string result(needed, u'\0');
  Utf8ToUtf16(text.c_str(), result.data(), needed + 1);
  return result;
}

}  // namespace sim

DWORD GetLastError(void) { return sim::lastError; }

void SetLastError(DWORD code) { sim::lastError = code; }
