#include <atomic>
#include <cstdio>

#include "common/wide_text.h"
#include "platform/console_services.h"

namespace {

// Longer text is cut.
constexpr std::size_t OutputUnits = 2048;
// The most bytes one UTF-16 unit takes in any code page (GB18030).
constexpr std::size_t BytesPerUnit = 4;

// The console handle when standard output is a console, else null.
HANDLE ConsoleOutput() {
  static const HANDLE console = [] {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode))
      return HANDLE{nullptr};
    return output;
  }();
  return console;
}

// A console gets each piece in whole writes: the C runtime writes to a
// console one character at a time, each a round trip to the console (and
// under Wine to its server as well), so that one redraw of a page cost
// thousands of calls. The bytes are those the runtime's text mode sends:
// every line feed becomes a carriage return and a line feed.
void WriteConsoleBytes(HANDLE console, const char* bytes, std::size_t count) {
  char chunk[1024];
  std::size_t used = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    if (i == count || used + 2 > sizeof(chunk)) {
      DWORD written = 0;
      if (used > 0) WriteFile(console, chunk, static_cast<DWORD>(used), &written, nullptr);
      used = 0;
      if (i == count) break;
    }
    if (bytes[i] == '\n') chunk[used++] = '\r';
    chunk[used++] = bytes[i];
  }
}

// Other outputs go through the C runtime's stdout in text mode, as a Windows
// console program prints. Both are flushed at once, so that text keeps its
// order with anything else written to the same handle.
void WriteOut(const char* bytes, std::size_t count) {
  std::fflush(stdout);
  if (HANDLE console = ConsoleOutput()) {
    WriteConsoleBytes(console, bytes, count);
    return;
  }
  std::fwrite(bytes, 1, count, stdout);
  std::fflush(stdout);
}

// The console's output code page, read again at most once a second: each
// read is a round trip to the console, as each write is, and a redraw
// prints a piece per row.
UINT OutputCodePage() {
  static std::atomic<UINT> page{0};
  static std::atomic<DWORD> readAt{0};
  const DWORD now = GetTickCount();
  if (page.load() == 0 || now - readAt.load() >= 1000) {
    const UINT console = GetConsoleOutputCP();
    page.store(console != 0 ? console : CP_ACP);
    readAt.store(now);
  }
  return page.load();
}

}  // namespace

void ConsolePrintA(const char* format, ...) {
  char text[OutputUnits];
  va_list arguments;
  va_start(arguments, format);
  const int needed = std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  if (needed <= 0) return;
  const std::size_t length = static_cast<std::size_t>(needed);
  WriteOut(text, length < sizeof(text) ? length : sizeof(text) - 1);
}

void ConsolePrintW(const WCHAR* format, ...) {
  WCHAR text[OutputUnits];
  va_list arguments;
  va_start(arguments, format);
  const std::size_t units = FormatTextListW(text, OutputUnits, format, arguments);
  va_end(arguments);
  if (units == 0) return;
  char bytes[OutputUnits * BytesPerUnit];
  const int count = WideCharToMultiByte(OutputCodePage(), 0, text, static_cast<int>(units), bytes,
                                        static_cast<int>(sizeof(bytes)), nullptr, nullptr);
  if (count > 0) WriteOut(bytes, static_cast<std::size_t>(count));
}
