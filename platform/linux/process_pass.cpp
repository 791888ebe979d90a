#include "platform/linux/process_pass.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "common/utf8.h"
#include "platform/linux/proc_files.h"

namespace {

// The pass taken last. A process that has ended but is not yet reaped no
// longer shows its executable; it keeps the path and name it had in the
// pass before, so that a scan meeting it now does not take it for another
// process under its command name.
std::mutex lastPassLock;
std::shared_ptr<const ProcessPass> lastPass;

// The size of the last full pass, so that the next one reserves enough at
// once.
std::atomic<std::size_t> lastEntryCount{512};

bool ParsePid(const char* text, DWORD* pid) {
  std::uint64_t value = 0;
  if (*text == 0) return false;
  for (; *text != 0; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(*text - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  *pid = static_cast<DWORD>(value);
  return true;
}

// "<pid>/<file>" for openat on the /proc descriptor, without a formatter.
void RelativeName(char* name, const char* pidText, const char* file) {
  std::size_t length = std::strlen(pidText);
  std::memcpy(name, pidText, length);
  name[length] = '/';
  std::strcpy(name + length + 1, file);
}

bool ReadStat(int procFolder, const char* pidText, char* buffer, std::size_t size, ProcStat* stat) {
  char name[40];
  RelativeName(name, pidText, "stat");
  int file = openat(procFolder, name, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  ssize_t length;
  do {
    length = read(file, buffer, size);
  } while (length < 0 && errno == EINTR);
  close(file);
  if (length <= 0) return false;  // an empty file: the process is gone
  return ParseProcStat(buffer, static_cast<std::size_t>(length), stat);
}

// Appends the executable's path to paths (without the mark of a removed
// file) and returns its offset, or NoExecutablePath with the error.
std::uint32_t ReadExecutable(int procFolder, const char* pidText, std::vector<char>& paths,
                             int* error) {
  char name[40];
  RelativeName(name, pidText, "exe");
  const std::size_t offset = paths.size();
  paths.resize(offset + PATH_MAX);
  ssize_t length = readlinkat(procFolder, name, paths.data() + offset, PATH_MAX - 1);
  if (length <= 0) {
    *error = length < 0 ? errno : ENOENT;
    paths.resize(offset);
    return NoExecutablePath;
  }
  static const char deletedMark[] = " (deleted)";
  const std::size_t markLength = sizeof deletedMark - 1;
  if (static_cast<std::size_t>(length) > markLength &&
      std::memcmp(paths.data() + offset + length - markLength, deletedMark, markLength) == 0)
    length -= static_cast<ssize_t>(markLength);
  paths[offset + static_cast<std::size_t>(length)] = 0;
  paths.resize(offset + static_cast<std::size_t>(length) + 1);
  return static_cast<std::uint32_t>(offset);
}

void AddName(ProcessPass& pass, PassEntry& entry, const char* name) {
  WCHAR display[MAX_PATH];
  SystemNameToUtf16(name, display, MAX_PATH);
  std::size_t length = 0;
  while (display[length] != 0) ++length;
  entry.nameOffset = static_cast<std::uint32_t>(pass.names.size());
  entry.nameLength = static_cast<std::uint32_t>(length);
  pass.names.insert(pass.names.end(), display, display + length + 1);
}

// The path a zombie had while it ran, from the pass before, appended to
// paths; NoExecutablePath when that pass did not know it.
std::uint32_t EarlierExecutable(const ProcessPass* earlier, const PassEntry& entry,
                                std::vector<char>& paths) {
  if (earlier == nullptr) return NoExecutablePath;
  const PassEntry* before = FindPassEntry(*earlier, entry.pid);
  if (before == nullptr || before->startTicks != entry.startTicks ||
      before->pathOffset == NoExecutablePath)
    return NoExecutablePath;
  const char* path = &earlier->paths[before->pathOffset];
  const std::size_t offset = paths.size();
  paths.insert(paths.end(), path, path + std::strlen(path) + 1);
  return static_cast<std::uint32_t>(offset);
}

const PassEntry* AddProcess(ProcessPass& pass, int procFolder, const char* pidText, DWORD pid,
                            char* buffer, std::size_t size) {
  ProcStat stat;
  if (!ReadStat(procFolder, pidText, buffer, size, &stat)) return nullptr;  // ended meanwhile
  PassEntry entry;
  entry.pid = pid;
  entry.parentPid = stat.parentPid;
  entry.threadCount = stat.threadCount;
  entry.startTicks = stat.startTicks;
  entry.userTicks = stat.userTicks;
  entry.kernelTicks = stat.kernelTicks;
  entry.pathError = 0;
  entry.pathOffset = ReadExecutable(procFolder, pidText, pass.paths, &entry.pathError);
  if (entry.pathOffset == NoExecutablePath && stat.state == 'Z') {
    const std::uint32_t kept = EarlierExecutable(pass.earlier.get(), entry, pass.paths);
    if (kept != NoExecutablePath) entry.pathOffset = kept;
  }
  // Kernel threads, zombies and other users' processes show no executable:
  // the kernel's command name stands in.
  AddName(pass, entry,
          entry.pathOffset != NoExecutablePath ? PathBaseName(&pass.paths[entry.pathOffset])
                                               : stat.name);
  if (!pass.entries.empty() && pass.entries.back().pid >= pid) pass.ascending = false;
  pass.entries.push_back(entry);
  return &pass.entries.back();
}

}  // namespace

std::shared_ptr<ProcessPass> BeginProcessPass(void) {
  std::shared_ptr<ProcessPass> pass = std::make_shared<ProcessPass>();
  pass->ascending = true;
  std::lock_guard<std::mutex> hold(lastPassLock);
  pass->earlier = lastPass;
  return pass;
}

const PassEntry* AddPassProcess(ProcessPass& pass, int procFolder, DWORD pid) {
  char pidText[16];
  std::snprintf(pidText, sizeof pidText, "%u", static_cast<unsigned>(pid));
  // The stat line is a few hundred bytes; a command name is at most 64.
  char buffer[1024];
  return AddProcess(pass, procFolder, pidText, pid, buffer, sizeof buffer);
}

void DropLastPassProcess(ProcessPass& pass) {
  // Its name and path stay behind in the text, unreferenced.
  if (!pass.entries.empty()) pass.entries.pop_back();
}

std::shared_ptr<const ProcessPass> FinishProcessPass(std::shared_ptr<ProcessPass> pass) {
  pass->earlier.reset();
  if (!pass->ascending) {
    std::sort(pass->entries.begin(), pass->entries.end(),
              [](const PassEntry& a, const PassEntry& b) { return a.pid < b.pid; });
    pass->ascending = true;
  }
  std::lock_guard<std::mutex> hold(lastPassLock);
  lastPass = pass;
  return pass;
}

std::shared_ptr<const ProcessPass> TakeProcessPass(void) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return nullptr;
  std::shared_ptr<ProcessPass> pass = BeginProcessPass();
  const std::size_t expected = lastEntryCount.load() + 64;
  pass->entries.reserve(expected);
  pass->names.reserve(expected * 16);
  pass->paths.reserve(expected * 48 + PATH_MAX);
  char buffer[1024];
  const int procFolder = dirfd(proc);
  // Only the numeric entries are processes; their threads are not listed.
  while (const dirent* item = readdir(proc)) {
    DWORD pid;
    if (ParsePid(item->d_name, &pid))
      AddProcess(*pass, procFolder, item->d_name, pid, buffer, sizeof buffer);
  }
  closedir(proc);
  lastEntryCount.store(pass->entries.size());
  return FinishProcessPass(pass);
}

const PassEntry* FindPassEntry(const ProcessPass& pass, DWORD pid) {
  const std::vector<PassEntry>& entries = pass.entries;
  if (pass.ascending) {
    std::size_t low = 0, high = entries.size();
    while (low < high) {
      std::size_t middle = low + (high - low) / 2;
      if (entries[middle].pid < pid)
        low = middle + 1;
      else
        high = middle;
    }
    return low < entries.size() && entries[low].pid == pid ? &entries[low] : nullptr;
  }
  for (const PassEntry& entry : entries)
    if (entry.pid == pid) return &entry;
  return nullptr;
}

bool ListedUnderAnotherExecutable(DWORD pid, const char* path) {
  std::shared_ptr<const ProcessPass> last;
  {
    std::lock_guard<std::mutex> hold(lastPassLock);
    last = lastPass;
  }
  if (last == nullptr) return false;
  const PassEntry* entry = FindPassEntry(*last, pid);
  return entry != nullptr && entry->pathOffset != NoExecutablePath &&
         std::strcmp(&last->paths[entry->pathOffset], path) != 0;
}

// The pass of one process tree, read from the top down through the kernel's
// lists of each task's children, so that a scan costs the watched tree and
// not every process of the machine.
//
// The kernel builds a children file one child at a time, taking its lock
// for each and finding the next child from the one before, and the tree is
// read one file after another. So a process forked while the tree is read
// is missing when its parent's file was read before the fork; and when the
// child listed last ends meanwhile, the kernel finds its place again by
// counting, and may skip the child after it. The full pass misses a
// process too: one whose PID turns up behind the listing's position of
// /proc. Either way the process is only late: it is still its parent's
// child at the next scan, whose fresh read of the parent's file lists it,
// as the next full pass would list it.
namespace {

// Whether the kernel lists children (it may be built without): 0 not yet
// known, 1 yes, -1 no. The program's own main thread tells, once.
std::atomic<int> childrenFiles{0};

bool ChildrenFilesExist(void) {
  int known = childrenFiles.load();
  if (known == 0) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/task/%d/children", static_cast<int>(getpid()));
    known = access(name, R_OK) == 0 ? 1 : -1;
    childrenFiles.store(known);
  }
  return known > 0;
}

// Appends the PIDs of one task's children file; a task that has ended has
// none left to list.
void ReadChildren(int procFolder, DWORD pid, DWORD tid, std::vector<DWORD>& children) {
  char name[64];
  std::snprintf(name, sizeof name, "%u/task/%u/children", static_cast<unsigned>(pid),
                static_cast<unsigned>(tid));
  int file = openat(procFolder, name, O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  char buffer[4096];
  std::uint64_t value = 0;
  bool inNumber = false;
  for (;;) {
    ssize_t length = read(file, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;
    for (ssize_t i = 0; i < length; ++i) {
      const char c = buffer[i];
      if (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        inNumber = true;
      } else {
        if (inNumber && value <= 0xFFFFFFFFu) children.push_back(static_cast<DWORD>(value));
        value = 0;
        inNumber = false;
      }
    }
  }
  if (inNumber && value <= 0xFFFFFFFFu) children.push_back(static_cast<DWORD>(value));
  close(file);
}

// The children of a process are the children of all its threads together;
// a single thread's file holds them all.
void ReadProcessChildren(int procFolder, DWORD pid, DWORD threadCount,
                         std::vector<DWORD>& children) {
  if (threadCount <= 1) {
    ReadChildren(procFolder, pid, pid, children);
    return;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%u/task", static_cast<unsigned>(pid));
  int folder = openat(procFolder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  DIR* tasks = fdopendir(folder);
  if (tasks == nullptr) {
    close(folder);
    return;
  }
  while (const dirent* item = readdir(tasks)) {
    unsigned tid = 0;
    char rest = 0;
    if (std::sscanf(item->d_name, "%u%c", &tid, &rest) == 1)
      ReadChildren(procFolder, pid, static_cast<DWORD>(tid), children);
  }
  closedir(tasks);
}

}  // namespace

std::shared_ptr<const ProcessPass> TakeTreePass(DWORD rootPid) {
  if (rootPid == 0 || !ChildrenFilesExist()) {
    errno = ENOSYS;
    return nullptr;
  }
  int procFolder = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFolder < 0) return nullptr;
  std::shared_ptr<ProcessPass> pass = BeginProcessPass();
  std::vector<DWORD> pending{rootPid};
  // A child that moves between two threads while they are read is listed
  // twice; it is read once.
  std::unordered_set<DWORD> met{rootPid};
  std::vector<DWORD> children;
  bool rootFound = false;
  while (!pending.empty()) {
    const DWORD pid = pending.back();
    pending.pop_back();
    const PassEntry* entry = AddPassProcess(*pass, procFolder, pid);
    if (entry == nullptr) continue;  // ended since its parent listed it
    // A child listed by its parent shows that parent until it dies; from
    // then until /proc lets go of it, it shows parent 0. Ended as well.
    if (pid != rootPid && entry->parentPid == 0) {
      DropLastPassProcess(*pass);
      continue;
    }
    if (pid == rootPid) rootFound = true;
    children.clear();
    ReadProcessChildren(procFolder, pid, entry->threadCount, children);
    for (DWORD child : children)
      if (met.insert(child).second) pending.push_back(child);
  }
  close(procFolder);
  // A root that has ended leaves no tree: its children went to another
  // parent. The empty pass says so without a full pass at every scan, and
  // without taking the place of the pass before.
  if (!rootFound) return std::make_shared<const ProcessPass>();
  return FinishProcessPass(pass);
}
