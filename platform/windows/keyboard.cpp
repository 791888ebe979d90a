#include "platform/windows/key_input.h"

#include "platform/console_services.h"
#include "platform/windows/key_queue.h"
#include "platform/windows/key_translation.h"

namespace {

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
