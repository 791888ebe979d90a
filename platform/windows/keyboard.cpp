// Key codes from standard input, as the Windows console's own key reads
// give them. The console's input events are translated key by key; the
// bytes of a pipe or file are each one key code.
#include "platform/windows/keyboard.h"

#include <cstring>

#include "platform/console_services.h"
#include "platform/windows/key_translation.h"

namespace {

// Key codes taken from standard input but not yet handed out: one key
// event can give several (a prefix and a scan code, the bytes of one
// character, a key held down). Only the main thread reads keys, so the
// queue needs no lock.
constexpr int KeyQueueCapacity = 64;
int Codes[KeyQueueCapacity];
int Head = 0;
int Count = 0;

bool KeyQueueEmpty(void) { return Count == 0; }

int KeyQueueCount(void) { return Count; }

// The oldest code, left in the queue; -1 when the queue is empty.
int KeyQueueFront(void) { return Count == 0 ? -1 : Codes[Head]; }

int KeyQueueRoom(void) { return KeyQueueCapacity - Count; }

// Codes that do not fit are dropped.
void KeyQueuePush(int code) {
  if (Count == KeyQueueCapacity) return;
  Codes[(Head + Count) % KeyQueueCapacity] = code;
  ++Count;
}

// The oldest code; -1 when the queue is empty.
int KeyQueuePop(void) {
  if (Count == 0) return -1;
  const int code = Codes[Head];
  Head = (Head + 1) % KeyQueueCapacity;
  --Count;
  return code;
}

// Wine's console, fed by a terminal, cannot tell the grey navigation keys
// from those of the numeric keypad and never marks either as enhanced; the
// grey ones are what people page with.
bool UnderWine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// Moves what the console has ready into the key queue, never blocking, and
// only while the queue is empty.
void FetchConsoleKeys(HANDLE input) {
  // Events that give no code (releases, modifiers, mouse, focus, resizing)
  // are taken out of the way, so that a waiting key is seen behind them.
  while (KeyQueueEmpty()) {
    if (WaitForSingleObject(input, 0) != WAIT_OBJECT_0) return;
    INPUT_RECORD record;
    DWORD count = 0;
    // ReadConsoleInputW blocks on an empty buffer; the peek makes sure it
    // will not.
    if (!PeekConsoleInputW(input, &record, 1, &count) || count == 0) return;
    if (!ReadConsoleInputW(input, &record, 1, &count) || count == 0) return;
    if (record.EventType != KEY_EVENT) continue;

    int codes[MaxCodesPerKey];
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    const int perPress = TranslateKeyEvent(key, UnderWine(), GetConsoleCP(), codes);
    if (perPress == 0) continue;
    const int presses = key.wRepeatCount > 0 ? key.wRepeatCount : 1;
    for (int press = 0; press < presses && KeyQueueRoom() >= perPress; ++press)
      for (int i = 0; i < perPress; ++i) KeyQueuePush(codes[i]);
  }
}

// The bytes of a pipe or file on standard input, each one a key code. A
// thread of their own blocks on the reads: a pipe cannot be read without
// blocking unless it can be peeked at, and a pipe from outside Windows
// (a Linux shell's, under Wine) cannot. The thread is never waited for:
// the program's exit ends it wherever it is.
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

// Moves what the reader has buffered into the key queue, never blocking.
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

// True once the pipe or file has ended and every byte of it is queued.
bool StreamKeysEnded(void) { return StreamEnded; }

bool SourceKnown = false;
KeySource Source = KeySource::None;
HANDLE Input = nullptr;

void FindKeySource() {
  if (SourceKnown) return;
  SourceKnown = true;
  Input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (Input == nullptr || Input == INVALID_HANDLE_VALUE)
    Source = KeySource::None;
  else if (GetConsoleMode(Input, &mode))
    Source = KeySource::Console;
  // Whatever else it is (under Wine a Linux pipe may have no type Windows
  // knows), reading it tells whether keys come from it.
  else if (GetFileType(Input) == FILE_TYPE_PIPE)
    Source = KeySource::Pipe;
  else
    Source = KeySource::File;
}

void FetchKeys() {
  switch (CurrentKeySource()) {
    case KeySource::Console:
      FetchConsoleKeys(Input);
      break;
    case KeySource::Pipe:
    case KeySource::File:
      FetchStreamKeys(Input);
      break;
    default:
      break;
  }
}

// No code will ever come again.
bool InputEnded() {
  switch (CurrentKeySource()) {
    case KeySource::Console:
      return false;
    case KeySource::Pipe:
    case KeySource::File:
      return StreamKeysEnded();
    default:
      return true;
  }
}

// A prefix is a key only with the code after it, or once no code can come
// after it: until then the loop goes on as if no key were waiting.
bool WholeKeyQueued() {
  if (KeyQueueEmpty()) return false;
  return !IsKeyPrefix(KeyQueueFront()) || KeyQueueCount() >= 2 || InputEnded();
}

}  // namespace

KeySource CurrentKeySource(void) {
  FindKeySource();
  return Source;
}

const char* KeySourceDescription(KeySource source) {
  switch (source) {
    case KeySource::Console:
      return "console input events";
    case KeySource::Pipe:
      return "bytes of the standard input pipe";
    case KeySource::File:
      return "bytes of the standard input file";
    default:
      return "none";
  }
}

BOOL KeyPressPending(void) {
  FetchKeys();
  return WholeKeyQueued() ? TRUE : FALSE;
}

int ReadKeyCode(void) {
  // Polled rather than blocked on, so that one wait serves every source
  // and a stop request is seen while waiting.
  for (;;) {
    FetchKeys();
    if (!KeyQueueEmpty()) return KeyQueuePop();
    if (InputEnded() || StopRequested()) return NoKeyCode;
    Sleep(10);
  }
}
