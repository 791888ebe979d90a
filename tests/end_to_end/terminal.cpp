#include "tests/end_to_end/terminal.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>

#include "tests/support/real_process.h"

namespace {

// Each terminal has a tmux server of its own: tests that run side by side
// then neither share a server's environment nor end it under one another
// when one of them closes the server's last session. Its socket lies in
// /tmp under the session's name, and goes with the server.
std::string SocketPath(const Terminal& terminal) { return "/tmp/" + terminal.session + ".tmux"; }
std::string Tmux(const Terminal& terminal) { return "tmux -S " + SocketPath(terminal) + " "; }

}  // namespace

bool HaveTmux() { return Shell("command -v tmux").find("tmux") != std::string::npos; }

Terminal OpenTerminal(const std::string& command, const std::string& workingDir, TerminalSize size,
                      bool keepAfterExit) {
  static std::atomic<int> next{0};
  Terminal terminal{"tolvane-test-" + std::to_string(getpid()) + "-" + std::to_string(next++)};
  std::string open = Tmux(terminal) + "-f /dev/null new-session -d -s " + terminal.session +
                     " -x " + std::to_string(size.columns) + " -y " + std::to_string(size.lines) +
                     " -c '" + workingDir + "' \"" + command + "\"";
  if (keepAfterExit) open += " \\; set-option -t " + terminal.session + " remain-on-exit on";
  Shell(open);
  return terminal;
}

std::string Screen(const Terminal& terminal) {
  return Shell(Tmux(terminal) + "capture-pane -p -t " + terminal.session + " 2>/dev/null");
}

std::vector<std::string> ScreenLines(const Terminal& terminal) {
  std::vector<std::string> lines;
  std::istringstream screen(Screen(terminal));
  for (std::string line; std::getline(screen, line);) lines.push_back(line);
  return lines;
}

std::string ScreenAndScrollback(const Terminal& terminal) {
  return Shell(Tmux(terminal) + "capture-pane -p -S - -t " + terminal.session + " 2>/dev/null");
}

void SendKeys(const Terminal& terminal, const std::string& keys) {
  Shell(Tmux(terminal) + "send-keys -t " + terminal.session + " " + keys);
}

void CloseTerminal(const Terminal& terminal) {
  Shell(Tmux(terminal) + "kill-server 2>/dev/null");
  std::remove(SocketPath(terminal).c_str());
}
