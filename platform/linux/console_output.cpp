/*
 * Sends console and error output for the platform layer. Narrow and wide prints are formatted in a
 * stack buffer, moved to a heap buffer when the text is longer, and written to standard output
 * whole under one lock, so two prints never mix. WriteAll keeps writing until every byte is out.
 * It retries after interrupts and waits with poll when a non-blocking descriptor is full. The
 * three standard handles are fixed pointer values that map back to descriptors 0 to 2, and
 * MessageBoxW writes its text to standard error.
 */
#include "platform/linux/console_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/utf8.h"
#include "common/wide_text.h"
#include "platform/console_services.h"

namespace {

// Stand-ins for descriptors 0, 1 and 2, below the first table handle.
const std::uintptr_t standardHandleValues[] = {0x04, 0x08, 0x0C};

std::mutex consoleLock;  // keeps one print's bytes together

}  // namespace

// Returns true only if all count bytes were written. *written gets the bytes done, even after a
// failure.
bool WriteAll(int descriptor, const void* bytes, std::size_t count, std::size_t* written) {
  const char* next = static_cast<const char*>(bytes);
  std::size_t done = 0;
  bool complete = true;
  while (done < count) {
    ssize_t result = write(descriptor, next + done, count - done);
    if (result > 0) {
      done += static_cast<std::size_t>(result);
      continue;
    }
    if (result < 0 && errno == EINTR) continue;
    if (result < 0 && errno == EAGAIN) {
      pollfd ready{descriptor, POLLOUT, 0};
      // A timeout of -1 blocks until the descriptor takes output again, and then the write is
      // retried.
      poll(&ready, 1, -1);
      continue;
    }
    // A write of 0 bytes for a nonzero count would make the loop spin forever, so EIO gives the
    // failure an errno.
    if (result == 0) errno = EIO;
    complete = false;
    break;
  }
  if (written != nullptr) *written = done;
  return complete;
}

void WriteConsoleBytes(const char* bytes, std::size_t count) {
  std::lock_guard<std::mutex> hold(consoleLock);
  // The lock covers the whole WriteAll loop, so the rest of a partial write comes before any other
  // print.
  WriteAll(STDOUT_FILENO, bytes, count, nullptr);
}

void WriteErrorBytes(const char* bytes, std::size_t count) {
  WriteAll(STDERR_FILENO, bytes, count, nullptr);
}

bool IsStandardHandle(HANDLE handle) { return StandardHandleDescriptor(handle) >= 0; }

int StandardHandleDescriptor(HANDLE handle) {
  std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
  // Any other value, INVALID_HANDLE_VALUE included, falls through to -1.
  for (int descriptor = 0; descriptor < 3; ++descriptor)
    if (standardHandleValues[descriptor] == value) return descriptor;
  return -1;
}

HANDLE GetStdHandle(DWORD which) {
  int descriptor = which == STD_INPUT_HANDLE    ? 0
                   : which == STD_OUTPUT_HANDLE ? 1
                   : which == STD_ERROR_HANDLE  ? 2
                                                : -1;
  if (descriptor < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<HANDLE>(standardHandleValues[descriptor]);
}

void ConsolePrintA(const char* format, ...) {
  char local[1024];
  va_list arguments;
  va_start(arguments, format);
  // vsnprintf returns the full length it needed, not the cut one. For example, 1500 characters
  // gives 1500, and 1501 bytes are then allocated.
  int length = std::vsnprintf(local, sizeof local, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof local) {
    WriteConsoleBytes(local, static_cast<std::size_t>(length));
    return;
  }
  char* large = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
  if (large == nullptr) return;
  // The first pass used up the argument list, so it is started again.
  va_start(arguments, format);
  std::vsnprintf(large, static_cast<std::size_t>(length) + 1, format, arguments);
  va_end(arguments);
  WriteConsoleBytes(large, static_cast<std::size_t>(length));
  std::free(large);
}

void ConsolePrintW(const WCHAR* format, ...) {
  // Most prints are one table row; a longer one is formatted again into a
  // larger buffer (the formatter only tells that it had to cut).
  WCHAR local[1024];
  WCHAR* wide = local;
  std::size_t size = sizeof local / sizeof local[0];
  std::size_t length;
  for (;;) {
    va_list arguments;
    va_start(arguments, format);
    length = FormatTextListW(wide, size, format, arguments);
    va_end(arguments);
    // A text that exactly fills the buffer counts as cut. The size grows 1024, 4096, 16384 and on,
    // up to 4194304, where a longer text is printed cut.
    if (length + 1 < size || size >= (1u << 22)) break;
    if (wide != local) std::free(wide);
    size *= 4;
    wide = static_cast<WCHAR*>(std::malloc(size * sizeof(WCHAR)));
    if (wide == nullptr) return;
  }
  // A full 1024-unit wide buffer needs at most three UTF-8 bytes per unit, plus a terminator.
  char narrowLocal[3 * 1024 + 1];
  std::size_t needed = Utf16ToUtf8(wide, nullptr, 0);
  char* narrow =
      needed < sizeof narrowLocal ? narrowLocal : static_cast<char*>(std::malloc(needed + 1));
  if (narrow != nullptr) {
    Utf16ToUtf8(wide, narrow, needed + 1);
    WriteConsoleBytes(narrow, needed);
    if (narrow != narrowLocal) std::free(narrow);
  }
  if (wide != local) std::free(wide);
}

// A message box away from a desktop: the text on standard error, where the
// console view does not overwrite it, dismissed at once.
int MessageBoxW(HWND, LPCWSTR text, LPCWSTR, UINT) {
  if (text != nullptr) {
    std::size_t needed = Utf16ToUtf8(text, nullptr, 0);
    char* narrow = static_cast<char*>(std::malloc(needed + 2));
    if (narrow != nullptr) {
      Utf16ToUtf8(text, narrow, needed + 1);
      // The newline replaces the terminator, and the +2 allocation leaves room for both.
      narrow[needed] = '\n';
      WriteErrorBytes(narrow, needed + 1);
      std::free(narrow);
    }
  }
  return 1;  // IDOK
}
