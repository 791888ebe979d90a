// The bytes of a pipe or file on standard input, each one a key code. A
// thread of their own blocks on the reads: a pipe cannot be read without
// blocking unless it can be peeked at, and a pipe from outside Windows
// (a Linux shell's, under Wine) cannot. The thread is never waited for:
// the program's exit ends it wherever it is.
#include <cstring>

#include "platform/windows/key_input.h"
#include "platform/windows/key_queue.h"

namespace {

constexpr DWORD BufferSize = 256;

// Shared with the reader thread, under Lock. The reader only adds bytes
// and the main thread only takes them, so the room the reader saw can only
// have grown by the time it adds what it read.
CRITICAL_SECTION Lock;
BYTE Buffered[BufferSize];
DWORD BufferedCount = 0;
bool ReaderEnded = false;

// The main thread's own.
bool ReaderStarted = false;
bool StreamEnded = false;  // the reader has ended and all its bytes are taken

DWORD RoomInBuffer() {
  EnterCriticalSection(&Lock);
  const DWORD room = BufferSize - BufferedCount;
  LeaveCriticalSection(&Lock);
  return room;
}

DWORD WINAPI ReadStream(LPVOID input) {
  for (;;) {
    const DWORD room = RoomInBuffer();
    if (room == 0) {
      Sleep(10);  // the loop takes the keys at its own pace
      continue;
    }
    BYTE bytes[BufferSize];
    DWORD read = 0;
    // The writer gone, a file read through, or a handle that cannot be
    // read: no more keys, either way.
    const bool ended =
        !ReadFile(static_cast<HANDLE>(input), bytes, room, &read, nullptr) || read == 0;
    EnterCriticalSection(&Lock);
    if (!ended) {
      std::memcpy(Buffered + BufferedCount, bytes, read);
      BufferedCount += read;
    }
    ReaderEnded = ended;
    LeaveCriticalSection(&Lock);
    if (ended) return 0;
  }
}

void StartReader(HANDLE input) {
  ReaderStarted = true;
  InitializeCriticalSection(&Lock);
  HANDLE reader = CreateThread(nullptr, 0, ReadStream, input, 0, nullptr);
  if (reader == nullptr) {
    StreamEnded = true;
    return;
  }
  CloseHandle(reader);
}

}  // namespace

void FetchStreamKeys(HANDLE input) {
  if (!ReaderStarted) StartReader(input);
  if (StreamEnded) return;
  EnterCriticalSection(&Lock);
  const DWORD room = static_cast<DWORD>(KeyQueueRoom());
  const DWORD taken = BufferedCount < room ? BufferedCount : room;
  for (DWORD i = 0; i < taken; ++i) KeyQueuePush(Buffered[i]);
  std::memmove(Buffered, Buffered + taken, BufferedCount - taken);
  BufferedCount -= taken;
  if (ReaderEnded && BufferedCount == 0) StreamEnded = true;
  LeaveCriticalSection(&Lock);
}

bool StreamKeysEnded(void) { return StreamEnded; }
