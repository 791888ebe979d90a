#include "platform/linux/terminal.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/console_services.h"

namespace {

termios foundMode;
termios keyMode;
std::atomic<bool> keyModeWanted{false};
std::atomic<bool> keyModeOn{false};
std::atomic<bool> enteringKeyMode{false};  // a signal handler must not enter halfway
std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignals{0};
// The command that has the terminal, once the program runs one: stops are
// its, not the program's.
std::atomic<pid_t> commandWithTerminal{0};
std::atomic<bool> terminalLeftToCommand{false};

}  // namespace

// A terminal that is not our controlling one has no job control to obey.
bool InForeground(void) {
  pid_t owner = tcgetpgrp(STDIN_FILENO);
  return owner < 0 || owner == getpgrp();
}

namespace {

void RestoreAtExit(void) { RestoreTerminal(); }

void OnStopSignal(int signal, siginfo_t* info, void*) {
  if (terminalLeftToCommand.load()) {
    // The terminal's own interrupt reached the command's process group
    // already; a signal sent to this program alone is passed on, as it
    // would have reached the command without the program.
    // A signal sent to the whole group reaches the command twice.
    const int saved = errno;
    const pid_t command = commandWithTerminal.load();
    if (command > 0 && info != nullptr && info->si_code <= 0) kill(command, signal);
    errno = saved;
    return;
  }
  if (stopSignals.fetch_add(1) > 0) {
    // Asked again while stopping: the user wants out now.
    RestoreTerminal();
    _exit(255);
  }
  stopRequested.store(true);
}

// The reader of our output is gone: stop as on a hang-up, but never end at
// once for it, since the final save may raise it again.
void OnBrokenPipe(int) { stopRequested.store(true); }

void OnQuitOrSuspend(int signal) {
  // Ctrl+\ reached the command through the terminal; Tolvane waits for it.
  if (signal == SIGQUIT && terminalLeftToCommand.load()) return;
  int saved = errno;
  RestoreTerminal();
  if (signal == SIGTSTP) {
    raise(SIGSTOP);
    // Resumed: SIGCONT brings key mode back.
  } else {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
  }
  errno = saved;
}

// Resumed, perhaps brought to the foreground for the first time ("fg"
// after a start in the background): key mode is (again) due.
void OnContinue(int) {
  int saved = errno;
  if (keyModeOn.load() && InForeground())
    tcsetattr(STDIN_FILENO, TCSANOW, &keyMode);
  else
    KeepKeyMode();
  errno = saved;
}

void Catch(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void CatchWithSender(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void EnterKeyMode(void) {
  keyModeWanted.store(true);
  KeepKeyMode();
}

void KeepKeyMode(void) {
  if (!keyModeWanted.load() || keyModeOn.load() || isatty(STDIN_FILENO) != 1 || !InForeground())
    return;
  if (enteringKeyMode.exchange(true)) return;
  if (tcgetattr(STDIN_FILENO, &foundMode) != 0) {
    enteringKeyMode.store(false);
    return;
  }
  keyMode = foundMode;
  // Keys one at a time and unechoed; output processing and signal keys
  // (Ctrl+C) stay as they were.
  keyMode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keyMode.c_cc[VMIN] = 1;
  keyMode.c_cc[VTIME] = 0;
  keyModeOn.store(true);
  tcsetattr(STDIN_FILENO, TCSANOW, &keyMode);
  enteringKeyMode.store(false);
}

// In the background the terminal is the shell's, which put its own mode
// back when it stopped us; a change from there would stop us (SIGTTOU)
// before we could end. The shell can also take the terminal between the
// test and the change: it does so once it sees the job stopped, which for
// a job whose leader is a script's shell can be while the suspend handler
// here is still restoring. SIGTTOU is held off for that moment.
void RestoreTerminal(void) {
  if (!keyModeOn.load() || !InForeground()) return;
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &previous);
  tcsetattr(STDIN_FILENO, TCSANOW, &foundMode);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void InstallStopHandlers(void) {
  std::atexit(RestoreAtExit);
  // No SA_RESTART: a stop signal cuts Sleep short, so the loop sees it.
  CatchWithSender(SIGINT, OnStopSignal);
  CatchWithSender(SIGTERM, OnStopSignal);
  CatchWithSender(SIGHUP, OnStopSignal);
  Catch(SIGPIPE, OnBrokenPipe, 0);
  Catch(SIGQUIT, OnQuitOrSuspend, SA_NODEFER);
  Catch(SIGTSTP, OnQuitOrSuspend, SA_RESTART);
  Catch(SIGCONT, OnContinue, SA_RESTART);
}

BOOL StopRequested(void) { return stopRequested.load() ? TRUE : FALSE; }

void EndProgram(UINT code) {
  RestoreTerminal();
  _exit(static_cast<int>(code));
}

void LeaveTerminalToCommand(void) {
  terminalLeftToCommand.store(true);
  keyModeWanted.store(false);
  RestoreTerminal();
  keyModeOn.store(false);  // nothing to put back, and no key mode after a resume
}

void PassStopsTo(pid_t command) { commandWithTerminal.store(command); }
