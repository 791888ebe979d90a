/*
 * Finds a Windows build by width, tells why it cannot run here, points this process's Wine prefix
 * at its build folder and copies its two programs into a run's folder; the path and text helpers
 * shape the names the checks look for.
 */
#include "tests/end_to_end/wine_build.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/end_to_end/terminal.h"
#include "tests/support/real_process.h"

namespace {

// Goes through symlinks; a directory or a missing path gives false.
bool IsFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

// Any width but 32 gives the win64 build.
WineBuild WineBuildOfWidth(int bits) {
  if (bits == 32) return WineBuild{"win32", TOLVANE_WINE32, TOLVANE_WIN32_BUILD_DIR};
  return WineBuild{"win64", TOLVANE_WINE64, TOLVANE_WIN64_BUILD_DIR};
}

// The checks run in order and the first failure is the one returned.
std::string WhyWineCannotRun(const WineBuild& build) {
  if (build.folder.empty()) return "no " + build.name + " build beside this one";
  for (const char* program : {"/Tolvane.exe", "/tolvane_worker.exe"})
    if (!IsFile(build.folder + program))
      return "no " + build.folder + program + " (build the " + build.name + " preset)";
  if (access(build.wine.c_str(), X_OK) != 0) return "no Wine at " + build.wine;
  if (!HaveTmux()) return "tmux is not installed";
  return "";
}

void UseWinePrefixOf(const WineBuild& build) {
  setenv("WINEPREFIX", (build.folder + "/wine-prefix").c_str(), 1);
  setenv("WINEDEBUG", "-all", 1);
  // Only the build folder is made; a failure, such as the folder already existing, is ignored.
  mkdir(build.folder.c_str(), 0755);
}

bool CopyWindowsPrograms(const WineBuild& build, const std::string& folder) {
  // The copy's own result is ignored: success is judged by both programs being in the folder.
  Shell("cp '" + build.folder + "/Tolvane.exe' '" + build.folder + "/tolvane_worker.exe' '" +
        folder + "/'");
  return IsFile(folder + "/Tolvane.exe") && IsFile(folder + "/tolvane_worker.exe");
}

std::string WindowsPath(const std::string& linuxPath) {
  // For example "/tmp/a" becomes "Z:\tmp\a".
  std::string path = "Z:" + linuxPath;
  for (char& unit : path)
    if (unit == '/') unit = '\\';
  return path;
}

std::string RegexOf(const std::string& text) {
  std::string pattern;
  for (const char unit : text) {
    // Each metacharacter gets a backslash before it, so "a.exe" becomes "a\.exe".
    if (std::string("[]\\.*^$+?(){}|/").find(unit) != std::string::npos) pattern += '\\';
    pattern += unit;
  }
  return pattern;
}

std::string AsShownInView(const std::string& name) {
  // A 40-unit name keeps its last 33 units; one of 33 or fewer stays whole.
  return name.size() > 33 ? name.substr(name.size() - 33) : name;
}
