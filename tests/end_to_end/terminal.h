// The one terminal the end-to-end runs drive: a detached tmux session on a
// tmux server of its own, its screen read back as text and keys sent to it.
#pragma once

#include <string>
#include <vector>

struct Terminal {
  std::string session;
};

struct TerminalSize {
  int columns = 100;
  int lines = 30;
};

bool HaveTmux();
// Runs the shell command in a new terminal in workingDir. With keepAfterExit
// the screen stays readable once the command has ended.
Terminal OpenTerminal(const std::string& command, const std::string& workingDir,
                      TerminalSize size = TerminalSize{}, bool keepAfterExit = false);
std::string Screen(const Terminal& terminal);
std::vector<std::string> ScreenLines(const Terminal& terminal);
// The lines that scrolled off the top, then the screen.
std::string ScreenAndScrollback(const Terminal& terminal);
// Keys in tmux's names ("Escape", "Tab", "PPage", "C-c") or quoted text.
void SendKeys(const Terminal& terminal, const std::string& keys);
void CloseTerminal(const Terminal& terminal);
