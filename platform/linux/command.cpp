// The command a run records: the program's own child, found on PATH as a
// shell finds it, with the program's standard input, output and error. It
// stays unreaped until the program ends, so that its PID cannot pass to
// another process while it is watched and its exit code is read from the
// zombie. The capture, started before, sees its birth: suspending it
// would add nothing.
#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "common/wide_text.h"
#include "platform/linux/errors.h"
#include "platform/linux/terminal.h"
#include "platform/process_services.h"

extern char** environ;

namespace {

std::string SystemText(const WCHAR* word) {
  std::string text(Utf16ToUtf8(word, nullptr, 0) + 1, '\0');
  text.resize(Utf16ToUtf8(word, text.data(), text.size()));
  return text;
}

}  // namespace

HANDLE StartCommand(WCHAR* const* words, int count, BOOL, DWORD* pid) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(SystemText(words[i]));
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The command starts with the signals as the program found them, not as
  // its own threads and handlers have them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, stops;
  sigemptyset(&none);
  sigemptyset(&stops);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGTSTP, SIGCONT})
    sigaddset(&stops, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    SetLastError(Win32ErrorFromErrno(error));
    return nullptr;
  }
  PassStopsTo(child);
  *pid = static_cast<DWORD>(child);
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
}

void ResumeCommand(void) {}
