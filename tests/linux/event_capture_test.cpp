// Event capture (-ev) with real processes: a script's short steps, each
// seen from its start to its end, against the same script watched by scans
// alone. Needs root or CAP_NET_ADMIN, as CI has.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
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
    const std::string script =
        "cd '" + folder +
        "' || exit 9\n"
        "echo $$ > shell.pid\n"
        "./tolvane " +
        options +
        " </dev/null >out.txt 2>&1 &\n"
        "T=$!\n"
        "n=0; while ! grep -q 'No | Parent' out.txt 2>/dev/null && [ $n -lt 600 ]; do\n"
        "  sleep 0.05; n=$((n+1)); done\n"
        "i=1; while [ $i -le 30 ]; do\n"
        "  code=0; [ $i -eq 17 ] && code=1\n"
        "  '" TOLVANE_WORKER
        "' exit 200 $code\n"
        "  i=$((i+1)); done\n"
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

}  // namespace
