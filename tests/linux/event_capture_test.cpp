// Event capture (-ev) with real processes: a script's short steps, each
// seen from its start to its end, against the same script watched by scans
// alone. Needs root or CAP_NET_ADMIN, as CI has.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "tests/linux/real_process.h"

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

}  // namespace
