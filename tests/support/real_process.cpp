/*
 * Helpers for the tests that watch real processes. They poll a condition with a deadline and make
 * and remove scratch folders under a fixed /tmp prefix. Others read process state and this
 * process's own descriptors from /proc, read and write whole files, and run shell commands through
 * popen. FolderWithProgram and RemoveTree go through Shell, and RemoveTree only acts on folders
 * that MakeScratchFolder could have made.
 */
#include "tests/support/real_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    // The condition is tested before the clock, so a condition that already holds returns true
    // even with a zero deadline; after that it is polled every 10 ms.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string MakeScratchFolder() {
  // mkdtemp replaces the six X's in place and makes the folder with owner-only access.
  char pattern[] = "/tmp/tolvane-test-XXXXXX";
  const char* folder = mkdtemp(pattern);
  return folder == nullptr ? std::string() : std::string(folder);
}

void RemoveTree(const std::string& path) {
  // Any path without the scratch prefix is left alone, because removal is an rm -rf run through
  // the shell.
  if (path.rfind("/tmp/tolvane-test-", 0) != 0) return;
  Shell("rm -rf '" + path + "'");
}

std::string FolderWithProgram() {
  std::string folder = MakeScratchFolder();
  // TOLVANE_BINARY must be a string literal, since it is joined to the quotes by literal
  // concatenation.
  Shell("cp '" TOLVANE_BINARY "' '" + folder + "/tolvane'");
  return folder;
}

char ProcessState(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself hold spaces or ')', so the last ')' is used; the
  // state letter comes one blank after it, as in "42 (a b) S 1", which gives 'S'.
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string OpenDescriptors() {
  std::string list;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return list;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    ssize_t n = readlinkat(dirfd(folder), entry->d_name, target, sizeof(target) - 1);
    // When readlinkat fails (n is -1), the target stays empty instead of being left unterminated.
    target[n > 0 ? n : 0] = 0;
    list += std::string(entry->d_name) + " -> " + target + "\n";
  }
  closedir(folder);
  return list;
}

int OpenDescriptorCount() {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  while (readdir(folder) != nullptr) ++count;
  closedir(folder);
  return count - 3;  // ".", ".." and the folder's own descriptor
}

std::string Shell(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  pclose(pipe);
  return text;
}
