// The command a run records: the program's own child, found on PATH as a
// shell finds it, with the program's standard input, output and error. It
// stays unreaped until the program ends, so that its PID cannot pass to
// another process while it is watched and its exit code is read from the
// zombie. The capture, started before, sees its birth: suspending it
// would add nothing.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <string>
#include <vector>

#include "common/utf8.h"
#include "common/wide_text.h"
#include "platform/linux/command.h"
#include "platform/linux/errors.h"
#include "platform/linux/terminal.h"
#include "platform/process_services.h"

extern char** environ;

namespace {

int argumentCount = 0;
char** systemArguments = nullptr;
WCHAR** wideArguments = nullptr;

// The word as the system gave it when it is one of the program's own
// arguments, else its UTF-8 form.
std::string SystemText(WCHAR* const* word) {
  for (int i = 0; i < argumentCount; ++i)
    if (wideArguments + i == word) return systemArguments[i];
  std::string text(Utf16ToUtf8(*word, nullptr, 0) + 1, '\0');
  text.resize(Utf16ToUtf8(*word, text.data(), text.size()));
  return text;
}

}  // namespace

void KeepProgramArguments(int argc, char** systemWords, WCHAR** words) {
  argumentCount = argc;
  systemArguments = systemWords;
  wideArguments = words;
}

HANDLE StartCommand(WCHAR* const* words, int count, BOOL, DWORD* pid) {
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) texts.push_back(SystemText(words + i));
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
  *pid = static_cast<DWORD>(child);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid);
  if (process == nullptr) {
    // A command the program cannot watch is not left running without it.
    const DWORD error = GetLastError();
    kill(child, SIGKILL);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    SetLastError(error);
    return nullptr;
  }
  PassStopsTo(child);
  return process;
}

void ResumeCommand(void) {}
