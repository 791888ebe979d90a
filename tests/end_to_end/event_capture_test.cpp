// Event capture (-ev) with real processes: a script's short steps, each
// seen from its start to its end, against the same script watched by scans
// alone. Needs root or CAP_NET_ADMIN, as CI has.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/real_process.h"

namespace {

struct WorkerLine {
  unsigned exitCode;
  bool ended;
};

// The log's lines for processes that ran the worker as children of parent.
std::vector<WorkerLine> WorkerLines(const std::string& log, unsigned parent) {
  char parentField[32];
  std::snprintf(parentField, sizeof parentField, "ParentID=%08X, ", parent);
  const std::string path = std::string("FilePathName=") + TOLVANE_WORKER + "\r";
  std::vector<WorkerLine> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(parentField) == std::string::npos || line.find(path) == std::string::npos)
      continue;
    const std::size_t code = line.find("ExitCode=");
    lines.push_back({static_cast<unsigned>(std::stoul(line.substr(code + 9, 8), nullptr, 16)),
                     line.find("Handle=Close, ") != std::string::npos});
  }
  return lines;
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

class EventCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = FolderWithProgram(); }
  void TearDown() override { RemoveTree(folder); }

  // A script that starts Tolvane beside it, waits for its first page, runs
  // 30 steps of 0.2 s (the 17th fails with 1), and stops Tolvane once the
  // test says so. Returns Tolvane's exit code and the script shell's PID.
  int RunScript(const std::string& options, unsigned* shellPid,
                const std::function<bool()>& readyToStop) {
    return RunSteps(options,
                    "i=1; while [ $i -le 30 ]; do\n"
                    "  code=0; [ $i -eq 17 ] && code=1\n"
                    "  '" TOLVANE_WORKER
                    "' exit 200 $code\n"
                    "  i=$((i+1)); done\n",
                    shellPid, readyToStop);
  }

  // Starts Tolvane beside the steps, as the script above does.
  int RunSteps(const std::string& options, const std::string& steps, unsigned* shellPid,
               const std::function<bool()>& readyToStop) {
    const std::string script =
        "cd '" + folder +
        "' || exit 9\n"
        "echo $$ > shell.pid\n"
        "./tolvane " +
        options +
        " </dev/null >out.txt 2>&1 &\n"
        "T=$!\n"
        "n=0; while ! grep -q 'No | Parent' out.txt 2>/dev/null && [ $n -lt 600 ]; do\n"
        "  sleep 0.05; n=$((n+1)); done\n" +
        steps +
        "touch steps.done\n"
        "n=0; while [ ! -e stop ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done\n"
        "kill -INT $T; wait $T; echo $? > tolvane.rc\n";
    pid_t shell = StartProgram({"/bin/sh", "-c", script});
    EXPECT_TRUE(
        WaitUntil([&] { return Exists(folder + "/steps.done"); }, std::chrono::seconds(60)));
    *shellPid = static_cast<unsigned>(std::stoul(ReadText(folder + "/shell.pid")));
    WaitUntil(readyToStop, std::chrono::seconds(30));
    WriteText(folder + "/stop", "");
    EXPECT_EQ(WaitExitCode(shell), 0);
    return std::stoi(ReadText(folder + "/tolvane.rc"));
  }

  std::string Log() { return ReadText(folder + "/Tolvane0.log"); }

  std::string folder;
};

TEST_F(EventCaptureTest, EveryStepOfAShortStepScriptIsRecordedWithItsCode) {
  unsigned shell = 0;
  const int code = RunScript("-ev", &shell, [&] {
    if (shell == 0 || !Exists(folder + "/Tolvane0.log")) return false;
    const std::vector<WorkerLine> lines = WorkerLines(Log(), shell);
    if (lines.size() < 30) return false;
    for (const WorkerLine& line : lines)
      if (!line.ended) return false;
    return true;
  });
  EXPECT_EQ(code, 0);
  const std::string log = Log();
  const std::vector<WorkerLine> lines = WorkerLines(log, shell);
  ASSERT_EQ(lines.size(), 30u) << log;
  std::map<unsigned, int> codes;
  for (const WorkerLine& line : lines) {
    EXPECT_TRUE(line.ended);
    ++codes[line.exitCode];
  }
  EXPECT_EQ(codes, (std::map<unsigned, int>{{0, 29}, {1, 1}})) << log;
  EXPECT_EQ(ReadText(folder + "/out.txt").find("-ev needs"), std::string::npos);
}

TEST_F(EventCaptureTest, WithoutTheOptionTheScansAloneRecordTheSteps) {
  unsigned shell = 0;
  const int code = RunScript("", &shell, [&] { return Exists(folder + "/Tolvane0.log"); });
  EXPECT_EQ(code, 0);
  const std::string log = Log();
  // Scans meet only the steps alive at a scan: each once at most, and none
  // of them caught at its start.
  const std::vector<WorkerLine> lines = WorkerLines(log, shell);
  EXPECT_LT(lines.size(), 30u) << log;
  std::printf("scans alone recorded %zu of the 30 steps\n", lines.size());
  EXPECT_NE(log.find("/tolvane\r\n"), std::string::npos) << log;
}

// The kernel's own accounting of every process that ended (BSD process
// accounting, read back with dump-acct): command, PID, parent, exit code.
struct Accounted {
  std::string command;
  unsigned pid, parent, exitCode;
};

std::vector<Accounted> ReadAccounting(const std::string& file) {
  std::vector<Accounted> found;
  std::istringstream in(Shell("dump-acct '" + file + "' 2>/dev/null"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, '|');) fields.push_back(field);
    if (fields.size() < 13) continue;
    try {
      found.push_back({fields[0].substr(0, fields[0].find_last_not_of(' ') + 1),
                       static_cast<unsigned>(std::stoul(fields[9])),
                       static_cast<unsigned>(std::stoul(fields[10])),
                       static_cast<unsigned>(std::stoul(fields[12]))});
    } catch (const std::exception&) {
    }
  }
  return found;
}

// The accounted processes below root (root included).
std::vector<Accounted> Subtree(const std::vector<Accounted>& all, unsigned root) {
  std::set<unsigned> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Accounted& process : all)
      if (tree.count(process.parent) != 0 && tree.insert(process.pid).second) grew = true;
  }
  std::vector<Accounted> found;
  for (const Accounted& process : all)
    if (tree.count(process.pid) != 0) found.push_back(process);
  return found;
}

// The accounted processes the log has no ended record for, with the same
// PID, parent and exit code.
std::vector<Accounted> MissingFromLog(const std::vector<Accounted>& processes,
                                      const std::string& log) {
  std::vector<Accounted> missing;
  for (const Accounted& process : processes) {
    char fields[96];
    std::snprintf(fields, sizeof fields, "Handle=Close, ParentID=%08X, ProcessID=%08X, ",
                  process.parent, process.pid);
    char code[32];
    std::snprintf(code, sizeof code, "ExitCode=%08X, ", process.exitCode);
    bool found = false;
    for (std::size_t at = log.find(fields); at != std::string::npos && !found;
         at = log.find(fields, at + 1)) {
      const std::size_t end = log.find('\n', at);
      found = log.substr(at, end - at).find(code) != std::string::npos;
    }
    if (!found) missing.push_back(process);
  }
  return missing;
}

// A build-like burst: make -j2 over 40 targets, three processes per target,
// every 13th failing with 2 (ignored), checked against the kernel's
// accounting of the same processes.
TEST_F(EventCaptureTest, EveryProcessOfABuildIsRecordedAsTheKernelAccountedIt) {
  const std::string accounting = folder + "/pacct";
  WriteText(accounting, "");
  ASSERT_EQ(system(("accton '" + accounting + "' >/dev/null").c_str()), 0)
      << "BSD process accounting (acct) is needed, as root";
  WriteText(folder + "/Makefile",
            "N := $(shell seq 1 40)\n"
            "all: $(addprefix t,$(N))\n"
            "t%:\n"
            "\t@/bin/true\n"
            "\t@sh -c 'i=0; while [ $$i -lt 3 ]; do i=$$((i+1)); done'\n"
            "\t-@sh -c 'exit $$(( $* % 13 == 0 ? 2 : 0 ))'\n");
  unsigned shell = 0;
  std::vector<Accounted> build;
  auto buildOf = [&] {
    const std::vector<Accounted> all = ReadAccounting(accounting);
    for (const Accounted& process : all)
      if (process.command == "make" && process.parent == shell) return Subtree(all, process.pid);
    return std::vector<Accounted>{};
  };
  const int code = RunSteps("-ev", "make -s -j2 >/dev/null 2>&1\n", &shell, [&] {
    build = buildOf();
    return !build.empty() && Exists(folder + "/Tolvane0.log") &&
           MissingFromLog(build, Log()).empty();
  });
  system("accton off >/dev/null");
  EXPECT_EQ(code, 0);
  build = buildOf();
  const std::vector<Accounted> missing = MissingFromLog(build, Log());
  int failed = 0;
  for (const Accounted& process : build) failed += process.exitCode == 2;
  EXPECT_GE(build.size(), 121u) << "make, and three processes for each of 40 targets";
  EXPECT_EQ(failed, 3);
  std::string named;
  const std::string log = Log();
  for (const Accounted& process : missing) {
    named += process.command + " " + std::to_string(process.pid) + " code " +
             std::to_string(process.exitCode) + "\n";
    char pidField[32];
    std::snprintf(pidField, sizeof pidField, "ProcessID=%08X, ", process.pid);
    for (std::size_t at = log.find(pidField); at != std::string::npos;
         at = log.find(pidField, at + 1)) {
      const std::size_t start = log.rfind('\n', at) + 1;
      named += "  " + log.substr(start, log.find('\n', at) - start) + "\n";
    }
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << build.size() << " missing:\n"
                               << named;
  std::printf("the kernel accounted %zu processes of the build; the log lacks %zu\n", build.size(),
              missing.size());
}

// The log's lines whose ParentID is parent.
std::vector<std::string> LinesUnder(const std::string& log, unsigned parent) {
  char field[32];
  std::snprintf(field, sizeof field, "ParentID=%08X, ", parent);
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find(field) != std::string::npos) lines.push_back(line);
  return lines;
}

std::string PathOf(const std::string& line) {
  const std::size_t at = line.find("FilePathName=");
  std::string path = line.substr(at + 13);
  if (!path.empty() && path.back() == '\r') path.pop_back();
  return path;
}

// A thousand programs too brief for their executable to be read: each is
// recorded, named, ended with its code, and nothing else appears.
TEST_F(EventCaptureTest, EveryProgramOfAFastBurstIsRecordedNamedWithItsCode) {
  unsigned shell = 0;
  const auto counted = [&](int* named, int* withPath, int* zero) {
    *named = *withPath = *zero = 0;
    for (const std::string& line : LinesUnder(Log(), shell)) {
      const std::string path = PathOf(line);
      if (path != "true" && path != "/usr/bin/true" && path != "/bin/true") continue;
      ++*named;
      *withPath += path != "true";
      *zero += line.find("Handle=Close, ") != std::string::npos &&
               line.find("ExitCode=00000000, ") != std::string::npos;
    }
  };
  int named = 0, withPath = 0, zero = 0;
  const int code =
      RunSteps("-ev", "i=0; while [ $i -lt 1000 ]; do /bin/true; i=$((i+1)); done\n", &shell, [&] {
        if (shell == 0 || !Exists(folder + "/Tolvane0.log")) return false;
        counted(&named, &withPath, &zero);
        return zero >= 1000;
      });
  EXPECT_EQ(code, 0);
  counted(&named, &withPath, &zero);
  EXPECT_EQ(named, 1000);
  EXPECT_EQ(zero, 1000);
  for (const std::string& line : LinesUnder(Log(), shell)) EXPECT_NE(PathOf(line), "?") << line;
  std::printf("1000 of a burst recorded: %d named true, %d of them with the full path\n", named,
              withPath);
}

// Processes started beside the run, outside the watched tree, are never
// recorded; nor is a process that takes the PID of an ended member of the
// tree, nor its children.
TEST_F(EventCaptureTest, NothingFromOutsideTheTreeIsRecordedNotEvenUnderAReusedPid) {
  // Beside the run: a busy loop of the test's own.
  const pid_t outsider = StartProgram(
      {"/bin/sh", "-c", "i=0; while [ $i -lt 60 ]; do /bin/true; sleep 0.05; i=$((i+1)); done"});
  // In the tree, victims; after each has ended, the test starts a process
  // of its own under the victim's PID where it can (ns_last_pid), which
  // forks two children of its own.
  std::atomic<pid_t> reusedBy{0};
  std::atomic<bool> stop{false};
  unsigned victim = 0;
  std::thread reuser([&] {
    while (!stop.load()) {
      const std::string ended = folder + "/victim.ended";
      if (!Exists(ended)) {
        usleep(10000);
        continue;
      }
      const unsigned pid = static_cast<unsigned>(std::stoul(ReadText(folder + "/victim.pid")));
      WriteText("/proc/sys/kernel/ns_last_pid", std::to_string(pid - 1));
      const pid_t started =
          StartProgram({"/bin/sh", "-c", "/bin/true; /bin/true; sleep 0.3; exit 3"});
      if (static_cast<unsigned>(started) == pid) {
        victim = pid;
        reusedBy = started;
        WriteText(folder + "/reused", "");
      }
      WaitExitCode(started);
      std::remove(ended.c_str());
    }
  });
  unsigned shell = 0;
  const int code = RunSteps("-ev",
                            "k=0; while [ ! -e reused ] && [ $k -lt 30 ]; do\n"
                            "  sh -c 'echo $$ > victim.pid.new; exec sleep 0.2'\n"
                            "  mv victim.pid.new victim.pid; touch victim.ended\n"
                            "  while [ -e victim.ended ]; do sleep 0.02; done\n"
                            "  k=$((k+1)); done\n"
                            "sleep 1.5\n",
                            &shell, [&] { return Exists(folder + "/Tolvane0.log"); });
  stop = true;
  reuser.join();
  EXPECT_EQ(WaitExitCode(outsider), 0);
  EXPECT_EQ(code, 0);
  const std::string log = Log();
  EXPECT_TRUE(LinesUnder(log, static_cast<unsigned>(outsider)).empty()) << log;
  char outsiderField[32];
  std::snprintf(outsiderField, sizeof outsiderField, "ProcessID=%08X, ", outsider);
  EXPECT_EQ(log.find(outsiderField), std::string::npos) << log;
  ASSERT_NE(reusedBy.load(), 0) << "no victim's PID could be taken over";
  // The victim's own records (its shell, then the sleep it exec'd), and
  // nothing of what took its PID.
  EXPECT_TRUE(LinesUnder(log, victim).empty()) << log;
  char victimField[32];
  std::snprintf(victimField, sizeof victimField, "ProcessID=%08X, ", victim);
  int records = 0;
  for (std::size_t at = log.find(victimField); at != std::string::npos;
       at = log.find(victimField, at + 1)) {
    ++records;
    const std::size_t end = log.find('\n', at);
    EXPECT_EQ(log.substr(at, end - at).find("ExitCode=00000003"), std::string::npos) << log;
  }
  EXPECT_GE(records, 1) << log;
}

}  // namespace
