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
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "platform/linux/process_pass.h"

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
