// Every platform call the program makes that can fail, made to fail in
// turn: for each operation and each k reached by a short run of the whole
// program (start-up, scans, processes ending, one of them before its waiter
// reports, a periodic save, Esc and the final save), the k-th call fails
// once, and in a second sweep every call from the k-th on fails. Whatever
// fails, the run must not crash or hang, leak heap blocks, snapshots or
// files, misuse a handle, keep a handle of a process that has ended, or
// leave a log that is not whole; and it must end with the code the failure
// calls for.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "presentation/log_file.h"
#include "tests/logic/program_state.h"
#include "tests/reliability/log_check.h"

namespace {

constexpr std::uint64_t Ms = 10000;  // 100-ns units

struct Moment {
  std::uint64_t ms;
  void (*action)();
};

// Whether every waiter the scenario let go reported; a waiter that could not
// would leave the run's outcome to the scheduler.
bool waitersReported = true;

void EndAndReport(DWORD pid, DWORD code) {
  sim::EndProcess(pid, code);
  waitersReported = sim::LetWaitersReport(pid) && waitersReported;
}

// Moments are the simulated clock's, after start-up. Waiters report only
// where a moment lets them, so each run has one outcome.
const Moment Scenario[] = {
    {1600, [] { sim::AddProcess(400, 200, "brief.exe", "C:\\jobs\\brief.exe"); }},
    {2600, [] { EndAndReport(300, 3); }},
    {3100, [] { EndAndReport(400, 0x101); }},
    // An end the lost-close poll of the save at 6 s finds before the waiter.
    {5850, [] { sim::EndProcess(500, 9); }},
    {6300, [] { waitersReported = sim::LetWaitersReport(500) && waitersReported; }},
    // Esc on the tick of the scan at 7 s, after that scan.
    {6900, [] { sim::PushKey(0x1B); }},
    // A final save that fails for good waits for one more key: after no
    // memory for the text, any key; while the file cannot be written, Esc.
    {30000, [] { sim::PushKey(0x1B); }},
};

// The one record the poll of the save at 6 s finds ended (late.exe, PID 500,
// code 9, the fourth met), as its line reads once its waiter has reported
// too; it ended at the tick of 6 s, 6 s after its creation.
const char* const LostCloseLine =
    R"(No:4   , Valid=Yes, LostClose=Yes, Handle=Close, ParentID=00000032, ProcessID=000001F4, )"
    R"(Handle=[0-9A-F]{8}, SubProcessNo=0   , ExitCode=00000009, EndExitCode=00000009, )"
    R"(tStart=[0-9A-F]{8} [0-9A-F]{8}, tEnd=[0-9A-F]{8} [0-9A-F]{8}, tUseTime=0M:6S, )"
    R"(FilePathName=C:\\jobs\\late\.exe)";

// The same record under a failure, which may change its place, its handle,
// its times, its path and the waiter's own reading of the code, but not
// whose lost close it is nor the code the poll read.
const char* const LateLostClose =
    R"(No:\d+ *, Valid=Yes, LostClose=Yes, Handle=(Open |Close), ParentID=00000032, )"
    R"(ProcessID=000001F4, Handle=[0-9A-F]{8}, SubProcessNo=\d+ *, ExitCode=[0-9A-F]{8}, )"
    R"(EndExitCode=00000009, .*)";

struct RunResult {
  unsigned code = 0;
  std::vector<std::string> problems;
  std::string log;                     // the last saved log, "" if none
  std::vector<std::string> lostClose;  // its LostClose=Yes lines
};

void Note(RunResult& run, bool ok, const std::string& what) {
  if (!ok) run.problems.push_back(what);
}

RunResult RunScenario(sim::Op op, int nth, int times) {
  ResetProgramState();
  sim::AddProcess(50, 1, "cmd.exe", "C:\\Windows\\System32\\cmd.exe");
  sim::SetSelf(100, 50);
  sim::AddProcess(200, 50, "worker.exe", "C:\\jobs\\worker.exe");
  sim::AddProcess(300, 200, "child.exe", "");  // its module list cannot be read
  sim::AddProcess(500, 50, "late.exe", "C:\\jobs\\late.exe");
  sim::SetSleepLimit(3000);
  sim::StepWaiters(true);
  waitersReported = true;
  const std::uint64_t start = sim::Clock();
  std::size_t next = 0;
  sim::OnSleep([&] {
    while (next < std::size(Scenario) && sim::Clock() - start >= Scenario[next].ms * Ms)
      Scenario[next++].action();
  });
  if (op != sim::Op::Count) sim::Fail(op, nth, times, ERROR_ACCESS_DENIED);

  RunResult run;
  run.code = RunProgram({"-dt", "2"});
  sim::OnSleep(nullptr);
  sim::ClearFaults();

  Note(run, waitersReported, "a waiter let go did not report");
  Note(run, sim::WaitForThreadsIdle(), "threads still running");
  Note(run, sim::HandleMisuseCount() == 0, "handle misuse");
  for (const std::string& report : sim::MisuseReports()) run.problems.push_back(report);
  Note(run, sim::OpenHandleCount("snapshot") == 0, "snapshot left open");
  Note(run, sim::OpenHandleCount("file") == 0, "file left open");
  Note(run, sim::LiveHeapBlocks() == 0, "heap blocks left");
  // Records own the handles of processes still running, and nothing else.
  int held = 0;
  for (DWORD i = 0; i < RecordCount; ++i) {
    const ProcessData record = ReadRecord(i);
    if (record.Handle == nullptr || record.HandleClosed != 0) continue;
    ++held;
    Note(run, sim::IsAlive(record.ProcessID),
         "handle kept for ended process " + std::to_string(record.ProcessID));
  }
  Note(run, sim::OpenHandleCount("process") == held, "process handles not owned by records");
  const std::string log = sim::ReadFileBytes(sim::ProgramFolder() + "/Tolvane0.log");
  if (!log.empty() || run.code == 0) {
    const LogCheck check = CheckLog(log);
    Note(run, check.whole, "log not whole: " + check.problem);
    if (run.code == 0) Note(run, check.records.size() == RecordCount, "final log misses records");
    // The scratch folder is a new one each run.
    run.log = log;
    const std::string folder = sim::ProgramFolder();
    for (std::size_t at; (at = run.log.find(folder)) != std::string::npos;)
      run.log.replace(at, folder.size(), "<folder>");
    for (const std::string& record : check.records)
      if (record.find("LostClose=Yes") != std::string::npos) run.lostClose.push_back(record);
  }
  return run;
}

const char* OpName(sim::Op op) {
  static const char* const names[] = {
      "ProcessSnapshot",    "ModuleSnapshot",  "Process32First",
      "Process32Next",      "Module32First",   "OpenProcess",
      "GetExitCodeProcess", "GetProcessTimes", "CreateThread",
      "CreateFile",         "WriteFile",       "ShortWrite",
      "FlushFileBuffers",   "MoveFile",        "DeleteFile",
      "HeapAlloc",          "FormatMessage",   "WideCharToMultiByte",
      "CloseHandle"};
  return names[static_cast<int>(op)];
}

// The codes a failing operation may end the run with. A failed step of a
// save is retried, so one failure still ends with 0; a save step that fails
// for good ends with 255 once Esc stops the retries. No memory for a save's
// text ends the run with 255 at once. Failures in scans, watches and text
// conversion are made good by the next scan or only cost a field.
//
// Whether a run that ends with 0 must still show the lost close: only a
// failure that can keep late.exe from being watched before it ends, or that
// makes the poll's exit-code read fail, may take it away.
struct Expectation {
  sim::Op op;
  unsigned once;
  unsigned always;
  bool lostCloseOnce;
  bool lostCloseAlways;
};

const Expectation Expected[] = {
    {sim::Op::ProcessSnapshot, 0, 0, true, false},
    {sim::Op::ModuleSnapshot, 0, 0, true, true},
    {sim::Op::Process32First, 0, 0, true, false},
    {sim::Op::Process32Next, 0, 0, true, false},
    {sim::Op::Module32First, 0, 0, true, true},
    {sim::Op::OpenProcess, 0, 0, true, false},
    {sim::Op::GetExitCodeProcess, 0, 0, false, false},
    {sim::Op::GetProcessTimes, 0, 0, true, true},
    {sim::Op::CreateThread, 0, 0, true, false},
    {sim::Op::CreateFile, 0, 255, true, true},
    {sim::Op::WriteFile, 0, 255, true, true},
    {sim::Op::ShortWrite, 0, 255, true, true},
    {sim::Op::FlushFileBuffers, 0, 255, true, true},
    {sim::Op::MoveFile, 0, 255, true, true},
    {sim::Op::DeleteFile, 0, 0, true, true},
    {sim::Op::HeapAlloc, 255, 255, true, true},
    {sim::Op::FormatMessage, 0, 0, true, true},
    {sim::Op::WideCharToMultiByte, 0, 0, true, true},
    {sim::Op::CloseHandle, 0, 0, true, true},
};

bool IsSaveStep(sim::Op op) {
  return op == sim::Op::CreateFile || op == sim::Op::WriteFile || op == sim::Op::ShortWrite ||
         op == sim::Op::FlushFileBuffers || op == sim::Op::MoveFile;
}

std::vector<int> CallCounts() {
  std::vector<int> calls;
  for (int op = 0; op < static_cast<int>(sim::Op::Count); ++op)
    calls.push_back(sim::CallCount(static_cast<sim::Op>(op)));
  return calls;
}

// Calls of each operation in the run without faults. The run is made twice:
// with the waiters in step, both make the same calls and leave the same log.
std::vector<int> BaselineCalls() {
  const RunResult first = RunScenario(sim::Op::Count, 0, 0);
  const std::vector<int> calls = CallCounts();
  EXPECT_EQ(first.code, 0u);
  for (const std::string& problem : first.problems) ADD_FAILURE() << problem;
  EXPECT_EQ(first.lostClose.size(), 1u) << first.log;
  for (const std::string& line : first.lostClose)
    EXPECT_TRUE(std::regex_match(line, std::regex(LostCloseLine))) << line;

  const RunResult second = RunScenario(sim::Op::Count, 0, 0);
  EXPECT_EQ(CallCounts(), calls) << "the same scenario made other calls";
  EXPECT_EQ(second.log, first.log) << "the same scenario saved another log";
  return calls;
}

class FaultSweep : public ::testing::TestWithParam<bool> {};

TEST_P(FaultSweep, EveryCallFailingLeavesARunThatEndsCleanly) {
  const bool always = GetParam();
  const std::vector<int> calls = BaselineCalls();
  // The creation probe of start-up is not the only file call.
  ASSERT_GT(calls[static_cast<int>(sim::Op::CreateFile)], 2);
  int runs = 0;
  for (const Expectation& expected : Expected) {
    const int count = calls[static_cast<int>(expected.op)];
    for (int k = 1; k <= count; ++k) {
      const RunResult run = RunScenario(expected.op, k, always ? 1000000 : 1);
      ++runs;
      std::ostringstream where;
      where << OpName(expected.op) << " failing at call " << k << (always ? " and after" : "");
      for (const std::string& problem : run.problems)
        ADD_FAILURE() << where.str() << ": " << problem;
      // The last call of a save step is the final save's, for the record
      // file beside the log, made once the log is in place: failing from
      // there on costs the record alone, and the run ends as it would.
      const bool recordAlone = always && k == count && IsSaveStep(expected.op);
      EXPECT_EQ(run.code, recordAlone ? 0u
                          : always    ? expected.always
                                      : expected.once)
          << where.str();
      // Only late.exe ends unreported at a save; whatever fails, a lost
      // close is never another record's nor with another code.
      for (const std::string& line : run.lostClose)
        EXPECT_TRUE(std::regex_match(line, std::regex(LateLostClose)))
            << where.str() << ": " << line;
      if (run.code == 0 && (always ? expected.lostCloseAlways : expected.lostCloseOnce)) {
        EXPECT_EQ(run.lostClose.size(), 1u) << where.str() << ": the lost close is missing\n"
                                            << run.log;
      }
    }
  }
  std::printf("fault sweep: %d runs\n", runs);
  // A scan takes one process snapshot and reads a path once, so the run
  // makes fewer calls than a scan per level and per child count did.
  EXPECT_GT(runs, 150);
}

INSTANTIATE_TEST_SUITE_P(OnceOrFromThenOn, FaultSweep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FromKOn" : "KthCallOnce";
                         });

}  // namespace
