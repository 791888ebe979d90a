#include "platform/linux/process_pass.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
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
// The link is named by name under folder: "<pid>/exe" under /proc, or ""
// on a descriptor of the link itself.
std::uint32_t ReadExecutableLink(int folder, const char* name, std::vector<char>& paths,
                                 int* error) {
  const std::size_t offset = paths.size();
  paths.resize(offset + PATH_MAX);
  ssize_t length = readlinkat(folder, name, paths.data() + offset, PATH_MAX - 1);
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

std::uint32_t ReadExecutable(int procFolder, const char* pidText, std::vector<char>& paths,
                             int* error) {
  char name[40];
  RelativeName(name, pidText, "exe");
  return ReadExecutableLink(procFolder, name, paths, error);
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

// The entry of a process whose stat line was read, with its executable's
// read (pathOffset in pass.paths, or NoExecutablePath and pathError).
const PassEntry* AddReadProcess(ProcessPass& pass, DWORD pid, const ProcStat& stat,
                                std::uint32_t pathOffset, int pathError) {
  PassEntry entry;
  entry.pid = pid;
  entry.parentPid = stat.parentPid;
  entry.threadCount = stat.threadCount;
  entry.startTicks = stat.startTicks;
  entry.userTicks = stat.userTicks;
  entry.kernelTicks = stat.kernelTicks;
  entry.pathError = pathError;
  entry.pathOffset = pathOffset;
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

const PassEntry* AddProcess(ProcessPass& pass, int procFolder, const char* pidText, DWORD pid,
                            char* buffer, std::size_t size) {
  ProcStat stat;
  if (!ReadStat(procFolder, pidText, buffer, size, &stat)) return nullptr;  // ended meanwhile
  int pathError = 0;
  const std::uint32_t pathOffset = ReadExecutable(procFolder, pidText, pass.paths, &pathError);
  return AddReadProcess(pass, pid, stat, pathOffset, pathError);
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

// The files of the processes a tree pass met, kept open until the next one:
// a pass over processes it already knows then reads each one's stat line
// and children lists again with pread, and its executable link through a
// descriptor of the link, with no path looked up. A descriptor of a /proc
// file stays with the task it was opened on: once that task is reaped its
// stat file fails with ESRCH and its children file lists nothing, whatever
// process takes its PID. A process's files are closed when a read finds it
// gone and when a pass no longer meets it.
//
// One thread is told from a later one of the same TID by the inode of its
// folder in /proc/PID/task: a kept file holds that folder's entry, which
// the kernel drops when the thread is reaped, so a new thread of the same
// TID shows a new inode. The leader's TID is the PID, which the process's
// own stat file already vouches for.
struct KeptThread {
  DWORD tid;
  ino_t folder;  // 0 for the leader
  int children;
};

// The executable link is read again only when the process may run another
// program: an exec changes its command name or lays its image out anew
// (ProcStat::imageMark), so while both stay as they were, the path read
// last still holds.
struct KeptProcess {
  int stat = -1;
  int executable = -1;              // the exe link itself (O_PATH); -1 when not kept
  int taskFolder = -1;              // kept while the process has more than one thread
  std::vector<KeptThread> threads;  // in rising TID order
  unsigned metInPass = 0;
  std::uint64_t imageMark = 0;  // 0: the path is to be read
  std::string commandName;
  std::string executablePath;
};

// Held through a whole tree pass: one pass at a time uses the kept files.
std::mutex keptLock;
std::unordered_map<DWORD, KeptProcess> keptProcesses;
std::vector<KeptThread> threadsListed;  // the listing being built, kept for its room
int keptProcFolder = -1;
std::size_t keptDescriptors = 0;
unsigned passNumber = 0;
std::atomic<std::size_t> keptDescriptorCount{0};
std::atomic<std::uint64_t> pathOpenCount{0};

// Kept files stay within half the descriptor limit (raised to the hard one
// at start): the other half is the pidfds' (one per watched process) and
// the program's own files. Beyond it a process is read by path, opened and
// closed, as in a full pass.
bool RoomToKeep(std::size_t descriptors) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY) return true;
  return keptDescriptors + descriptors <= static_cast<std::size_t>(limit.rlim_cur / 2);
}

int OpenByPath(int folder, const char* name, int flags) {
  pathOpenCount.fetch_add(1, std::memory_order_relaxed);
  return openat(folder, name, flags | O_CLOEXEC);
}

int KeepDescriptor(int file) {
  if (file >= 0) ++keptDescriptors;
  return file;
}

void CloseKept(int* file) {
  if (*file < 0) return;
  close(*file);
  *file = -1;
  --keptDescriptors;
}

void CloseThreadsFrom(std::vector<KeptThread>& threads, std::size_t first) {
  for (std::size_t i = first; i < threads.size(); ++i) CloseKept(&threads[i].children);
  threads.resize(first);
}

void CloseKeptProcess(KeptProcess& process) {
  CloseKept(&process.stat);
  CloseKept(&process.executable);
  CloseKept(&process.taskFolder);
  CloseThreadsFrom(process.threads, 0);
}

// A whole file from its start: a /proc file is made anew at offset 0.
ssize_t ReadFromStart(int file, char* buffer, std::size_t size) {
  ssize_t length;
  do {
    length = pread(file, buffer, size, 0);
  } while (length < 0 && errno == EINTR);
  return length;
}

bool ReadStatFile(int file, ProcStat* stat) {
  // The stat line is a few hundred bytes; a command name is at most 64.
  char buffer[1024];
  const ssize_t length = ReadFromStart(file, buffer, sizeof buffer);
  if (length <= 0) return false;  // ESRCH, or an empty file: the process is gone
  return ParseProcStat(buffer, static_cast<std::size_t>(length), stat);
}

// Appends the PIDs of one task's children file, read from its start; a task
// that has ended has none left to list.
void ReadChildrenFile(int file, std::vector<DWORD>& children) {
  char buffer[4096];
  std::uint64_t value = 0;
  bool inNumber = false;
  for (off_t offset = 0;;) {
    ssize_t length = pread(file, buffer, sizeof buffer, offset);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;
    offset += length;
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
}

// Opens a children file by name under folder, read and kept when there is
// room (then *kept holds it), else read and closed.
void OpenAndReadChildren(int folder, const char* name, int* kept, std::vector<DWORD>& children) {
  *kept = -1;
  const int file = OpenByPath(folder, name, O_RDONLY);
  if (file < 0) return;
  ReadChildrenFile(file, children);
  if (RoomToKeep(1))
    *kept = KeepDescriptor(file);
  else
    close(file);
}

KeptThread* FindThread(std::vector<KeptThread>& threads, DWORD tid) {
  auto at =
      std::lower_bound(threads.begin(), threads.end(), tid,
                       [](const KeptThread& thread, DWORD value) { return thread.tid < value; });
  return at != threads.end() && at->tid == tid ? &*at : nullptr;
}

// A process of one thread: its leader's children file alone.
void ReadLeaderChildren(int procFolder, DWORD pid, KeptProcess& process,
                        std::vector<DWORD>& children) {
  CloseKept(&process.taskFolder);
  std::size_t leader = process.threads.size();
  for (std::size_t i = 0; i < process.threads.size(); ++i)
    if (process.threads[i].tid == pid) leader = i;
  if (leader < process.threads.size()) {
    std::swap(process.threads[0], process.threads[leader]);
    CloseThreadsFrom(process.threads, 1);
    ReadChildrenFile(process.threads[0].children, children);
    return;
  }
  CloseThreadsFrom(process.threads, 0);
  char name[64];
  std::snprintf(name, sizeof name, "%u/task/%u/children", static_cast<unsigned>(pid),
                static_cast<unsigned>(pid));
  int file;
  OpenAndReadChildren(procFolder, name, &file, children);
  if (file >= 0) process.threads.push_back({pid, 0, file});
}

// A process of several threads: every thread's children file, the threads
// as its kept task folder lists them now.
bool ReadThreadsChildren(int procFolder, DWORD pid, KeptProcess& process,
                         std::vector<DWORD>& children) {
  if (process.taskFolder < 0) {
    if (!RoomToKeep(1)) return false;
    char name[32];
    std::snprintf(name, sizeof name, "%u/task", static_cast<unsigned>(pid));
    process.taskFolder = KeepDescriptor(OpenByPath(procFolder, name, O_RDONLY | O_DIRECTORY));
    if (process.taskFolder < 0) return true;  // gone meanwhile: no children to list
  }
  if (lseek(process.taskFolder, 0, SEEK_SET) != 0) {
    CloseKept(&process.taskFolder);
    return false;
  }
  threadsListed.clear();
  alignas(8) char listing[8192];
  for (;;) {
    const ssize_t length = getdents64(process.taskFolder, listing, sizeof listing);
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const dirent64* item = reinterpret_cast<const dirent64*>(listing + at);
      at += item->d_reclen;
      DWORD tid;
      if (!ParsePid(item->d_name, &tid)) continue;
      const ino_t folder = tid == pid ? 0 : item->d_ino;
      KeptThread* known = FindThread(process.threads, tid);
      if (known != nullptr && known->folder == folder && known->children >= 0) {
        ReadChildrenFile(known->children, children);
        threadsListed.push_back(*known);
        known->children = -1;  // moved to the new listing
        continue;
      }
      char name[32];
      std::snprintf(name, sizeof name, "%u/children", static_cast<unsigned>(tid));
      int file;
      OpenAndReadChildren(process.taskFolder, name, &file, children);
      if (file >= 0) threadsListed.push_back({tid, folder, file});
    }
  }
  // Threads no longer listed have ended.
  CloseThreadsFrom(process.threads, 0);
  std::sort(threadsListed.begin(), threadsListed.end(),
            [](const KeptThread& a, const KeptThread& b) { return a.tid < b.tid; });
  process.threads.swap(threadsListed);
  return true;
}

// Appends the PIDs of one task's children file, opened by path and closed.
void ReadChildren(int procFolder, DWORD pid, DWORD tid, std::vector<DWORD>& children) {
  char name[64];
  std::snprintf(name, sizeof name, "%u/task/%u/children", static_cast<unsigned>(pid),
                static_cast<unsigned>(tid));
  int file = OpenByPath(procFolder, name, O_RDONLY);
  if (file < 0) return;
  ReadChildrenFile(file, children);
  close(file);
}

// The children of a process are the children of all its threads together;
// a single thread's file holds them all. Read by path, as a process whose
// files are not kept.
void ReadProcessChildren(int procFolder, DWORD pid, DWORD threadCount,
                         std::vector<DWORD>& children) {
  if (threadCount <= 1) {
    ReadChildren(procFolder, pid, pid, children);
    return;
  }
  char name[32];
  std::snprintf(name, sizeof name, "%u/task", static_cast<unsigned>(pid));
  int folder = OpenByPath(procFolder, name, O_RDONLY | O_DIRECTORY);
  if (folder < 0) return;
  DIR* tasks = fdopendir(folder);
  if (tasks == nullptr) {
    close(folder);
    return;
  }
  while (const dirent* item = readdir(tasks)) {
    DWORD tid;
    if (ParsePid(item->d_name, &tid)) ReadChildren(procFolder, pid, tid, children);
  }
  closedir(tasks);
}

void ReadKeptChildren(int procFolder, DWORD pid, DWORD threadCount, KeptProcess* process,
                      std::vector<DWORD>& children) {
  if (process == nullptr) {
    ReadProcessChildren(procFolder, pid, threadCount, children);
    return;
  }
  if (threadCount <= 1) {
    ReadLeaderChildren(procFolder, pid, *process, children);
    return;
  }
  if (!ReadThreadsChildren(procFolder, pid, *process, children)) {
    CloseThreadsFrom(process->threads, 0);
    ReadProcessChildren(procFolder, pid, threadCount, children);
  }
}

// The executable's path appended to paths: the one read last while the
// process runs the same image, else read through the kept link.
std::uint32_t KeptExecutable(KeptProcess& files, const ProcStat& stat, std::vector<char>& paths,
                             int* error) {
  *error = 0;
  if (stat.imageMark != 0 && stat.imageMark == files.imageMark && files.commandName == stat.name) {
    const std::size_t offset = paths.size();
    paths.insert(paths.end(), files.executablePath.c_str(),
                 files.executablePath.c_str() + files.executablePath.size() + 1);
    return static_cast<std::uint32_t>(offset);
  }
  files.imageMark = 0;
  if (files.executable < 0) {
    *error = ENOENT;
    return NoExecutablePath;
  }
  const std::uint32_t offset = ReadExecutableLink(files.executable, "", paths, error);
  if (offset != NoExecutablePath) {
    files.executablePath = &paths[offset];
    files.commandName = stat.name;
    files.imageMark = stat.imageMark;
  }
  return offset;
}

// pid's entry, read through its kept files where it has them; else by path,
// keeping its files when there is room. *process is its kept files, or null
// when it has none.
const PassEntry* AddTreeProcess(ProcessPass& pass, int procFolder, DWORD pid,
                                KeptProcess** process) {
  *process = nullptr;
  ProcStat stat;
  auto known = keptProcesses.find(pid);
  if (known != keptProcesses.end()) {
    KeptProcess& files = known->second;
    if (ReadStatFile(files.stat, &stat)) {
      if (files.executable < 0) {
        char name[40];
        std::snprintf(name, sizeof name, "%u/exe", static_cast<unsigned>(pid));
        files.executable = KeepDescriptor(OpenByPath(procFolder, name, O_PATH | O_NOFOLLOW));
      }
      int pathError;
      const std::uint32_t pathOffset = KeptExecutable(files, stat, pass.paths, &pathError);
      files.metInPass = passNumber;
      *process = &files;
      return AddReadProcess(pass, pid, stat, pathOffset, pathError);
    }
    // Gone: the PID, listed by a parent just now, may be another's.
    CloseKeptProcess(files);
    keptProcesses.erase(known);
  }
  char pidText[16];
  std::snprintf(pidText, sizeof pidText, "%u", static_cast<unsigned>(pid));
  if (!RoomToKeep(3)) {
    char buffer[1024];
    pathOpenCount.fetch_add(1, std::memory_order_relaxed);
    return AddProcess(pass, procFolder, pidText, pid, buffer, sizeof buffer);
  }
  char name[40];
  RelativeName(name, pidText, "stat");
  const int statFile = OpenByPath(procFolder, name, O_RDONLY);
  if (statFile < 0) return nullptr;  // ended meanwhile
  if (!ReadStatFile(statFile, &stat)) {
    close(statFile);
    return nullptr;
  }
  KeptProcess& files = keptProcesses[pid];
  files.stat = KeepDescriptor(statFile);
  RelativeName(name, pidText, "exe");
  files.executable = KeepDescriptor(OpenByPath(procFolder, name, O_PATH | O_NOFOLLOW));
  const int openError = errno;
  // Read through the link's own descriptor: the same process as the stat
  // line, even if it has been reaped since.
  int pathError;
  const std::uint32_t pathOffset = KeptExecutable(files, stat, pass.paths, &pathError);
  if (files.executable < 0) pathError = openError;
  files.metInPass = passNumber;
  *process = &files;
  return AddReadProcess(pass, pid, stat, pathOffset, pathError);
}

// The processes the pass did not meet have ended or left the tree.
void CloseUnmetProcesses(void) {
  for (auto at = keptProcesses.begin(); at != keptProcesses.end();) {
    if (at->second.metInPass == passNumber) {
      ++at;
      continue;
    }
    CloseKeptProcess(at->second);
    at = keptProcesses.erase(at);
  }
}

}  // namespace

std::shared_ptr<const ProcessPass> TakeTreePass(DWORD rootPid) {
  if (rootPid == 0 || !ChildrenFilesExist()) {
    errno = ENOSYS;
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(keptLock);
  if (keptProcFolder < 0) {
    keptProcFolder = OpenByPath(AT_FDCWD, "/proc", O_RDONLY | O_DIRECTORY);
    if (keptProcFolder < 0) return nullptr;
  }
  const int procFolder = keptProcFolder;
  ++passNumber;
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
    KeptProcess* process;
    const PassEntry* entry = AddTreeProcess(*pass, procFolder, pid, &process);
    if (entry == nullptr) continue;  // ended since its parent listed it
    // A child listed by its parent shows that parent until it dies; from
    // then until /proc lets go of it, it shows parent 0. Ended as well.
    if (pid != rootPid && entry->parentPid == 0) {
      DropLastPassProcess(*pass);
      continue;
    }
    if (pid == rootPid) rootFound = true;
    children.clear();
    ReadKeptChildren(procFolder, pid, entry->threadCount, process, children);
    for (DWORD child : children)
      if (met.insert(child).second) pending.push_back(child);
  }
  CloseUnmetProcesses();
  keptDescriptorCount.store(keptDescriptors);
  // A root that has ended leaves no tree: its children went to another
  // parent. The empty pass says so without a full pass at every scan, and
  // without taking the place of the pass before.
  if (!rootFound) return std::make_shared<const ProcessPass>();
  return FinishProcessPass(pass);
}

std::size_t KeptProcessDescriptors(void) { return keptDescriptorCount.load(); }

std::uint64_t TreePassPathOpens(void) { return pathOpenCount.load(); }

void ReleaseKeptProcessFiles(void) {
  std::lock_guard<std::mutex> hold(keptLock);
  for (auto& kept : keptProcesses) CloseKeptProcess(kept.second);
  keptProcesses.clear();
  std::vector<KeptThread>().swap(threadsListed);
  if (keptProcFolder >= 0) close(keptProcFolder);
  keptProcFolder = -1;
  keptDescriptorCount.store(keptDescriptors);
}
