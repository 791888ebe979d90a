// The Windows builds beside this Linux build (build/win32, build/win64),
// run under their own Wine, each in the Wine prefix of its build folder.
#pragma once

#include <string>

struct WineBuild {
  std::string name;    // "win32" or "win64"
  std::string wine;    // the loader for the build's width
  std::string folder;  // the build folder, holding Tolvane.exe and the worker
};

WineBuild WineBuildOfWidth(int bits);
// Why the build cannot be run here (no build, no Wine, no tmux), or "".
std::string WhyWineCannotRun(const WineBuild& build);
// Makes the build's Wine prefix the one this process and what it starts
// use, quietly. The first run creates the prefix, not the folder it lies in.
void UseWinePrefixOf(const WineBuild& build);
// Copies Tolvane.exe and the worker into folder, where the runs' logs land.
bool CopyWindowsPrograms(const WineBuild& build, const std::string& folder);

// A Linux path as Wine names it (Z:\...), and any text as a regex that
// matches only it.
std::string WindowsPath(const std::string& linuxPath);
std::string RegexOf(const std::string& text);
// The view shows the last 33 units of a longer name.
std::string AsShownInView(const std::string& name);

// Every wait under Wine has a deadline this far off; the first of a run may
// include the creation of the Wine prefix.
constexpr int FirstPatienceSeconds = 300;
constexpr int PatienceSeconds = 60;
