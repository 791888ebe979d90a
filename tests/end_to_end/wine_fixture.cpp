#include "tests/end_to_end/wine_fixture.h"

#include "tests/support/real_process.h"

void WineRun::SetUp() {
  build = WineBuildOfWidth(GetParam());
  const std::string missing = WhyWineCannotRun(build);
  if (!missing.empty()) GTEST_SKIP() << missing;
  UseWinePrefixOf(build);
  folder = MakeScratchFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(CopyWindowsPrograms(build, folder));
}

void WineRun::TearDown() {
  // Whatever the worker started ends with it, so ending the terminal leaves
  // nothing behind; Wine's server, which other runs share, stays.
  if (!terminal.session.empty()) CloseTerminal(terminal);
  if (!folder.empty()) RemoveTree(folder);
}

void WineRun::Launch(TerminalSize size, const std::string& arguments) {
  terminal = OpenTerminal("'" + build.wine + "' tolvane_worker.exe launch " + arguments, folder,
                          size, true);
}
