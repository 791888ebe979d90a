// The snapshot of one process tree, read through the kernel's children
// lists, against the full pass over /proc, on trees of real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/process_pass.h"
#include "platform/process_services.h"
#include "tests/platform_linux/test_support.h"

namespace {

struct Listed {
  DWORD pid;
  DWORD parent;
  DWORD threads;
  std::u16string name;
  bool operator==(const Listed&) const = default;
};

void PrintTo(const Listed& entry, std::ostream* out) {
  *out << entry.pid << " (parent " << entry.parent << ", " << entry.threads << " threads)";
}

std::vector<Listed> ReadSnapshot(HANDLE snapshot) {
  std::vector<Listed> entries;
  EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
  if (snapshot == INVALID_HANDLE_VALUE) return entries;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    entries.push_back(
        {entry.th32ProcessID, entry.th32ParentProcessID, entry.cntThreads, entry.szExeFile});
  EXPECT_TRUE(CloseHandle(snapshot));
  return entries;
}

std::vector<Listed> TreeSnapshot(pid_t root) {
  return ReadSnapshot(CreateProcessTreeSnapshot(static_cast<DWORD>(root)));
}

std::vector<Listed> FullSnapshot() {
  return ReadSnapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
}

// The entries of root and its descendants, in the list's order.
std::vector<Listed> Subtree(const std::vector<Listed>& all, pid_t root) {
  std::set<DWORD> inTree{static_cast<DWORD>(root)};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Listed& entry : all)
      if (inTree.count(entry.parent) != 0 && inTree.insert(entry.pid).second) grew = true;
  }
  std::vector<Listed> tree;
  for (const Listed& entry : all)
    if (inTree.count(entry.pid) != 0) tree.push_back(entry);
  return tree;
}

DWORD ChildCount(const std::vector<Listed>& entries, pid_t pid) {
  return static_cast<DWORD>(std::count_if(entries.begin(), entries.end(), [&](const Listed& e) {
    return e.parent == static_cast<DWORD>(pid);
  }));
}

char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// The test takes in the orphans of its trees, so that it can reap them all.
class ProcessTree : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    if (root > 0) {
      kill(-root, SIGKILL);
      while (waitpid(-root, nullptr, 0) > 0 || errno == EINTR) {
      }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // Forks the tree's root, in a process group of its own, which runs body
  // and then sleeps until the test kills the group.
  template <typename Body>
  void StartRoot(Body body) {
    ASSERT_EQ(pipe(ready), 0);
    root = fork();
    ASSERT_GE(root, 0);
    if (root == 0) {
      setpgid(0, 0);
      close(ready[0]);
      body();
      for (;;) pause();
    }
    setpgid(root, root);
    close(ready[1]);
  }

  // Waits until count processes of the tree said they are in place.
  void AwaitReady(int count) {
    AwaitReadyAgain(count);
    close(ready[0]);
  }

  // The same, leaving the pipe open for processes started later.
  void AwaitReadyAgain(int count) {
    for (int got = 0; got < count;) {
      char byte;
      ssize_t length = read(ready[0], &byte, 1);
      ASSERT_TRUE(length == 1 || (length < 0 && errno == EINTR)) << "the tree did not start";
      if (length == 1) ++got;
    }
  }

  pid_t root = -1;
  int ready[2] = {-1, -1};
};

// In a child of the tree: tells the test it is in place and sleeps for good.
[[noreturn]] void Settle(int ready) {
  char byte = 1;
  if (write(ready, &byte, 1) != 1) _exit(1);
  for (;;) pause();
}

pid_t ForkSettled(int ready) {
  pid_t child = fork();
  if (child == 0) Settle(ready);
  return child;
}

// The thread stays: a thread that ends hands its children to another
// thread of its process.
int readyForThread = -1;
void* ForkFromThread(void*) {
  ForkSettled(readyForThread);
  for (;;) pause();
}

TEST_F(ProcessTree, ListsTheSameProcessesAsTheFullPass) {
  pid_t zombie = -1;
  int zombiePipe[2];
  ASSERT_EQ(pipe(zombiePipe), 0);
  StartRoot([&] {
    const int out = ready[1];
    ForkSettled(out);
    if (fork() == 0) {  // two children of its own
      ForkSettled(out);
      ForkSettled(out);
      Settle(out);
    }
    if (fork() == 0) {  // a child from its main thread and one from another
      ForkSettled(out);
      readyForThread = out;
      pthread_t thread;
      if (pthread_create(&thread, nullptr, ForkFromThread, nullptr) != 0) _exit(1);
      Settle(out);
    }
    pid_t ended = fork();  // never reaped
    if (ended == 0) _exit(0);
    if (write(zombiePipe[1], &ended, sizeof ended) != sizeof ended) _exit(1);
    Settle(out);
  });
  // The root, three children that settle, four grandchildren.
  AwaitReady(8);
  ASSERT_EQ(read(zombiePipe[0], &zombie, sizeof zombie), static_cast<ssize_t>(sizeof zombie));
  close(zombiePipe[0]);
  close(zombiePipe[1]);
  for (int tries = 0; tries < 2000 && ProcessState(zombie) != 'Z'; ++tries) usleep(5000);
  ASSERT_EQ(ProcessState(zombie), 'Z');

  const std::vector<Listed> tree = TreeSnapshot(root);
  const std::vector<Listed> full = Subtree(FullSnapshot(), root);
  EXPECT_EQ(tree, full);
  ASSERT_EQ(tree.size(), 9u) << "the root, 4 children (one ended) and 4 grandchildren";
  EXPECT_EQ(tree.front().pid < tree.back().pid, true);
  EXPECT_EQ(ChildCount(tree, root), 4u);
  for (const Listed& entry : tree)
    EXPECT_EQ(ChildCount(tree, static_cast<pid_t>(entry.pid)),
              ChildCount(full, static_cast<pid_t>(entry.pid)));

  // The start-up's own lookup: the tree below the program holds itself.
  const std::vector<Listed> self = TreeSnapshot(getpid());
  ASSERT_FALSE(self.empty());
  auto own = std::find_if(self.begin(), self.end(),
                          [](const Listed& e) { return e.pid == static_cast<DWORD>(getpid()); });
  ASSERT_NE(own, self.end());
  EXPECT_EQ(own->parent, static_cast<DWORD>(getppid()));
  EXPECT_EQ(Subtree(self, getpid()).size(), self.size()) << "nothing beyond the program's tree";
}

TEST_F(ProcessTree, AProcessThatHasEndedHasNoTree) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  EXPECT_TRUE(TreeSnapshot(gone).empty());
}

// While the tree forks and ends processes, every read of it holds its
// steady part exactly, lists each process once in rising PID order, and
// each with its parent in the tree (or, orphaned meanwhile, under this
// test): nothing outside the tree creeps in.
TEST_F(ProcessTree, ReadsOfAChurningTreeKeepTheirInvariants) {
  int steadyPipe[2];
  ASSERT_EQ(pipe(steadyPipe), 0);
  StartRoot([&] {
    const int out = ready[1];
    pid_t steady[3];
    steady[0] = fork();
    if (steady[0] == 0) {
      ForkSettled(out);
      ForkSettled(out);
      Settle(out);
    }
    steady[1] = fork();
    if (steady[1] == 0) {  // the churner: children that fork and end at once
      char byte = 1;
      if (write(out, &byte, 1) != 1) _exit(1);
      for (unsigned round = 0;; ++round) {
        pid_t child = fork();
        if (child == 0) {
          if (fork() == 0) _exit(0);
          usleep(1000 + (round % 7) * 1000);
          _exit(0);
        }
        if (round % 2 == 0) waitpid(child, nullptr, 0);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
      }
    }
    steady[2] = getpid();
    if (write(steadyPipe[1], steady, sizeof steady) != sizeof steady) _exit(1);
  });
  AwaitReady(4);
  pid_t steady[3];
  ASSERT_EQ(read(steadyPipe[0], steady, sizeof steady), static_cast<ssize_t>(sizeof steady));
  close(steadyPipe[0]);
  close(steadyPipe[1]);
  const pid_t parked = steady[0], churner = steady[1];

  std::set<DWORD> transient;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const std::vector<Listed> tree = TreeSnapshot(root);
    std::map<DWORD, const Listed*> byPid;
    for (const Listed& entry : tree) byPid[entry.pid] = &entry;
    ASSERT_EQ(byPid.size(), tree.size()) << "a process listed twice";
    ASSERT_TRUE(std::is_sorted(tree.begin(), tree.end(),
                               [](const Listed& a, const Listed& b) { return a.pid < b.pid; }));
    ASSERT_EQ(byPid.count(static_cast<DWORD>(root)), 1u);
    ASSERT_EQ(byPid.count(static_cast<DWORD>(parked)), 1u);
    ASSERT_EQ(byPid.count(static_cast<DWORD>(churner)), 1u);
    EXPECT_EQ(byPid[static_cast<DWORD>(parked)]->parent, static_cast<DWORD>(root));
    EXPECT_EQ(byPid[static_cast<DWORD>(churner)]->parent, static_cast<DWORD>(root));
    EXPECT_EQ(ChildCount(tree, root), 2u);
    EXPECT_EQ(ChildCount(tree, parked), 2u);
    for (const Listed& entry : tree) {
      if (entry.pid == static_cast<DWORD>(root)) continue;
      EXPECT_TRUE(byPid.count(entry.parent) != 0 || entry.parent == static_cast<DWORD>(getpid()))
          << entry.pid << " under " << entry.parent;
      if (entry.parent != static_cast<DWORD>(root) && entry.parent != static_cast<DWORD>(parked))
        transient.insert(entry.pid);
    }
  }
  EXPECT_GT(transient.size(), 0u) << "the churning part was never read";
}

// The tree pass's own entries, with their start times.
std::map<DWORD, PassEntry> TreePass(pid_t root) {
  std::map<DWORD, PassEntry> entries;
  std::shared_ptr<const ProcessPass> pass = TakeTreePass(static_cast<DWORD>(root));
  EXPECT_NE(pass, nullptr);
  if (pass != nullptr)
    for (const PassEntry& entry : pass->entries) entries[entry.pid] = entry;
  return entries;
}

std::u16string EntryName(const std::shared_ptr<const ProcessPass>& pass, DWORD pid) {
  const PassEntry* entry = FindPassEntry(*pass, pid);
  return entry != nullptr ? std::u16string(&pass->names[entry->nameOffset], entry->nameLength)
                          : std::u16string();
}

// A forked child that sleeps until killed; with exec, as the program
// "sleep".
pid_t StartSleeper(bool exec) {
  pid_t child = fork();
  if (child == 0) {
    if (exec) execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    for (;;) pause();
  }
  return child;
}

// A process of several threads, which starts one more thread that forks a
// settled child each time the test writes a byte to its pipe.
int readyForNewThread = -1;
void* ForkOnceFromThread(void*) {
  ForkSettled(readyForNewThread);
  return nullptr;  // its child goes to another thread of the process
}
void* ForkAndStay(void*) {
  ForkSettled(readyForNewThread);
  for (;;) pause();
}

// A steady pass over processes it already knows opens nothing: it reads
// the files it kept, and lists what a fresh read lists. A new thread's
// children file and a new child's files are the only ones opened after.
TEST_F(ProcessTree, ASteadyPassOfKnownProcessesOpensNoFiles) {
  ReleaseKeptProcessFiles();
  int command[2];
  ASSERT_EQ(pipe(command), 0);
  StartRoot([&] {
    const int out = ready[1];
    ForkSettled(out);
    if (fork() == 0) {  // a child of its own and threads
      close(command[1]);
      ForkSettled(out);
      readyForNewThread = out;
      pthread_t thread;
      if (pthread_create(&thread, nullptr, ForkAndStay, nullptr) != 0) _exit(1);
      char byte;
      while (read(command[0], &byte, 1) == 1) {
        if (byte == 's' && pthread_create(&thread, nullptr, ForkAndStay, nullptr) != 0) _exit(1);
        if (byte == 'o' && pthread_create(&thread, nullptr, ForkOnceFromThread, nullptr) != 0)
          _exit(1);
      }
      for (;;) pause();
    }
    Settle(out);
  });
  close(command[0]);
  AwaitReadyAgain(4);  // the root, a child and the threaded child's two children

  const std::map<DWORD, PassEntry> first = TreePass(root);
  ASSERT_EQ(first.size(), 5u);
  const std::uint64_t opensAfterFirst = TreePassPathOpens();
  const int descriptorsAfterFirst = CountOpenDescriptors();
  EXPECT_GE(KeptProcessDescriptors(), 5u * 3u) << "each process's stat, exe and children files";
  for (int round = 0; round < 3; ++round) {
    const std::map<DWORD, PassEntry> steady = TreePass(root);
    ASSERT_EQ(steady.size(), first.size());
    for (const auto& [pid, entry] : first) {
      ASSERT_EQ(steady.count(pid), 1u);
      EXPECT_EQ(steady.at(pid).parentPid, entry.parentPid);
      EXPECT_EQ(steady.at(pid).threadCount, entry.threadCount);
      EXPECT_EQ(steady.at(pid).startTicks, entry.startTicks);
      EXPECT_EQ(steady.at(pid).pathOffset == NoExecutablePath,
                entry.pathOffset == NoExecutablePath);
    }
    EXPECT_EQ(TreePassPathOpens(), opensAfterFirst) << "a path opened by a steady pass";
    EXPECT_EQ(CountOpenDescriptors(), descriptorsAfterFirst);
  }
  EXPECT_EQ(Subtree(TreeSnapshot(root), root), Subtree(FullSnapshot(), root));

  // A new thread forks a child: its children file and the child's files
  // are opened, and no more. A thread that forks and ends hands its child
  // to another thread, whose kept file lists it.
  ASSERT_EQ(write(command[1], "s", 1), 1);
  AwaitReadyAgain(1);
  std::map<DWORD, PassEntry> grown = TreePass(root);
  EXPECT_EQ(grown.size(), first.size() + 1);
  EXPECT_EQ(TreePassPathOpens(), opensAfterFirst + 1 + 3);
  ASSERT_EQ(write(command[1], "o", 1), 1);
  AwaitReadyAgain(1);
  for (int tries = 0; tries < 200; ++tries) {  // until the thread has ended
    grown = TreePass(root);
    if (grown.size() == first.size() + 2 &&
        Subtree(FullSnapshot(), root).size() == first.size() + 2)
      break;
    usleep(10000);
  }
  EXPECT_EQ(grown.size(), first.size() + 2);
  EXPECT_EQ(Subtree(TreeSnapshot(root), root), Subtree(FullSnapshot(), root));
  close(command[1]);
  close(ready[0]);
}

// A kept stat file stays with the process it was opened on: once that
// process is reaped it fails with ESRCH, also when its PID has gone to
// another process, which the pass then reads afresh. The ended process's
// files are closed.
TEST_F(ProcessTree, AKeptFileGivesNothingOnceItsProcessIsGone) {
  ReleaseKeptProcessFiles();
  const int before = CountOpenDescriptors();
  pid_t first = StartSleeper(false);
  ASSERT_GT(first, 0);
  std::map<DWORD, PassEntry> listed = TreePass(first);
  ASSERT_EQ(listed.size(), 1u);
  const std::uint64_t firstStart = listed.begin()->second.startTicks;
  EXPECT_EQ(KeptProcessDescriptors(), 3u);
  EXPECT_EQ(CountOpenDescriptors(), before + 1 + 3) << "/proc and the process's three files";

  const std::string statPath = "/proc/" + std::to_string(first) + "/stat";
  const int kept = open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  EndChild(first);
  char text[1024];
  errno = 0;
  EXPECT_EQ(pread(kept, text, sizeof text, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  // The PID again, for a process of another program, where this account
  // may choose the next PID.
  pid_t second = -1;
  for (int tries = 0; tries < 20 && second != first; ++tries) {
    std::ofstream last("/proc/sys/kernel/ns_last_pid");
    if (!(last << (first - 1) << std::flush)) break;
    last.close();
    second = StartSleeper(true);
    if (second != first) EndChild(second);
  }
  if (second == first) {
    for (int tries = 0; tries < 500 && ProcessState(second) != 'S'; ++tries) usleep(2000);
    std::string line;
    for (int tries = 0; tries < 500; ++tries) {  // until it runs as sleep
      std::ifstream comm("/proc/" + std::to_string(second) + "/comm");
      std::getline(comm, line);
      if (line == "sleep") break;
      usleep(2000);
    }
    errno = 0;
    EXPECT_EQ(pread(kept, text, sizeof text, 0), -1) << "the old process's file, the new PID";
    EXPECT_EQ(errno, ESRCH);
    std::shared_ptr<const ProcessPass> pass = TakeTreePass(static_cast<DWORD>(second));
    ASSERT_NE(pass, nullptr);
    ASSERT_EQ(pass->entries.size(), 1u);
    EXPECT_EQ(EntryName(pass, static_cast<DWORD>(second)), u"sleep");
    EXPECT_GE(pass->entries[0].startTicks, firstStart);
    EXPECT_EQ(KeptProcessDescriptors(), 3u) << "the new process's files in place of the old";
    EndChild(second);
  } else {
    std::printf("The PID was not reused: this account cannot choose the next PID.\n");
  }
  close(kept);

  EXPECT_TRUE(TakeTreePass(static_cast<DWORD>(first))->entries.empty());
  EXPECT_EQ(KeptProcessDescriptors(), 0u);
  EXPECT_EQ(CountOpenDescriptors(), before + 1) << "only /proc itself stays open";
  ReleaseKeptProcessFiles();
  EXPECT_EQ(CountOpenDescriptors(), before);
}

// A process whose files are kept and which then runs another program is
// listed under that program by the next pass, also when its command name
// stays: a script named as the program it execs is a common wrapper.
TEST_F(ProcessTree, AProgramRunByAKnownProcessIsReadAtTheNextPass) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  if (child == 0) {
    close(go[1]);
    prctl(PR_SET_NAME, "sleep");  // the command name it will have
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(1);
    execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(1);
  }
  close(go[0]);
  for (int tries = 0; tries < 500 && ProcessState(child) != 'S'; ++tries) usleep(2000);
  std::shared_ptr<const ProcessPass> before = TakeTreePass(static_cast<DWORD>(child));
  ASSERT_NE(before, nullptr);
  const std::u16string ownName = EntryName(before, static_cast<DWORD>(child));
  EXPECT_NE(ownName, u"sleep");
  EXPECT_EQ(EntryName(TakeTreePass(static_cast<DWORD>(child)), static_cast<DWORD>(child)), ownName);
  ASSERT_EQ(write(go[1], "x", 1), 1);
  close(go[1]);
  std::u16string after;
  for (int tries = 0; tries < 500 && after != u"sleep"; ++tries) {
    usleep(2000);
    after = EntryName(TakeTreePass(static_cast<DWORD>(child)), static_cast<DWORD>(child));
  }
  EXPECT_EQ(after, u"sleep");
  EndChild(child);
}

}  // namespace
