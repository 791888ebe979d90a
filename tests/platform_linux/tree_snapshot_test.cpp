// The snapshot of one process tree, read through the kernel's children
// lists, against the full pass over /proc, on trees of real processes.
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

#include "platform/process_services.h"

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
    for (int got = 0; got < count;) {
      char byte;
      ssize_t length = read(ready[0], &byte, 1);
      ASSERT_TRUE(length == 1 || (length < 0 && errno == EINTR)) << "the tree did not start";
      if (length == 1) ++got;
    }
    close(ready[0]);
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

}  // namespace
