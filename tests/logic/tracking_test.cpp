// The record table, the tree scan and exit watching, staged on the
// simulated platform: what real processes cannot show on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "common/wide_text.h"
#include "control/settings.h"
#include "tests/logic/program_state.h"
#include "tracking/event_capture.h"
#include "tracking/exit_watch.h"
#include "tracking/tree_scan.h"

namespace {

constexpr DWORD Shell = 50;
constexpr DWORD Self = 100;
const std::uint64_t Created = sim::FileTimeOf(2026, 1, 2, 3, 0, 0);

class TrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    sim::AddProcess(Shell, 1, "cmd.exe", "C:\\Windows\\System32\\cmd.exe", Created);
    sim::SetSelf(Self, Shell);
  }
  void TearDown() override {
    ASSERT_TRUE(sim::WaitForThreadsIdle());
    EXPECT_EQ(sim::HandleMisuseCount(), 0) << ::testing::PrintToString(sim::MisuseReports());
    EXPECT_EQ(sim::OpenHandleCount("snapshot"), 0);
    EXPECT_EQ(sim::OpenHandleCount("file"), 0);
    EXPECT_EQ(sim::LiveHeapBlocks(), 0);
  }

  // The shell's tree: Tolvane itself, a worker with two children, a tool
  // whose path cannot be read.
  void AddTree() {
    sim::AddProcess(200, Shell, "worker.exe", "C:\\jobs\\worker.exe", Created + 1);
    sim::AddProcess(201, Shell, "tool.exe", "", Created + 2);
    sim::AddProcess(300, 200, "child.exe", "C:\\jobs\\child.exe", Created + 3);
    sim::AddProcess(301, 200, "child.exe", "C:\\jobs\\child.exe", Created + 4);
  }

  static std::string Name(DWORD i) { return Narrow(DataArray[i].ExeName); }
  static std::string Path(DWORD i) { return Narrow(DataArray[i].FilePathName); }
};

TEST_F(TrackingTest, ScanRecordsTheTreeDepthFirstAndWatchesEveryProcess) {
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  ASSERT_EQ(RecordCount, 5u);

  struct Expected {
    DWORD parent, pid, children;
    const char* name;
    const char* path;
    std::uint64_t start;
  } expected[] = {
      {Shell, Self, 0, "Tolvane.exe", nullptr, 0},
      {Shell, 200, 2, "worker.exe", "C:\\jobs\\worker.exe", Created + 1},
      {200, 300, 0, "child.exe", "C:\\jobs\\child.exe", Created + 3},
      {200, 301, 0, "child.exe", "C:\\jobs\\child.exe", Created + 4},
      {Shell, 201, 0, "tool.exe", "tool.exe", Created + 2},
  };
  for (DWORD i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const ProcessData record = ReadRecord(i);
    EXPECT_EQ(record.Valid, 1u);
    EXPECT_EQ(record.ParentID, expected[i].parent);
    EXPECT_EQ(record.ProcessID, expected[i].pid);
    EXPECT_EQ(record.SubProcessNo, expected[i].children);
    EXPECT_EQ(Name(i), expected[i].name);
    if (expected[i].path != nullptr) {
      EXPECT_EQ(Path(i), expected[i].path);
    }
    if (expected[i].start != 0) {
      EXPECT_EQ(FileTimeValue(record.tStart), expected[i].start);
    }
    EXPECT_NE(record.Handle, nullptr);
    EXPECT_EQ(record.HandleOpen, 1u);
    EXPECT_EQ(record.HandleClosed, 0u);
    EXPECT_NE(record.WaiterThread, nullptr);
    EXPECT_EQ(FileTimeValue(record.tEnd), 0u);
  }
  EXPECT_EQ(sim::ThreadsStarted(), 5);
}

TEST_F(TrackingTest, WaiterCompletesTheRecordAndReleasesTheHandleOnce) {
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  const int openBefore = sim::OpenHandleCount("process");
  const std::uint64_t ended = Created + 1234567890;
  sim::EndProcess(300, 3, ended, 40000, 70000);
  ASSERT_TRUE(WaitForRecordEnded(2));

  const ProcessData record = ReadRecord(2);
  EXPECT_EQ(record.ExitCode, 3u);
  EXPECT_EQ(FileTimeValue(record.tStart), Created + 3);
  EXPECT_EQ(FileTimeValue(record.tEnd), ended);
  EXPECT_EQ(FileTimeValue(record.KernelTime), 40000u);
  EXPECT_EQ(FileTimeValue(record.UserTime), 70000u);
  EXPECT_EQ(record.HandleOpen, 0u);
  EXPECT_EQ(record.HandleClosed, 1u);
  EXPECT_EQ(record.LostClose, 0u);
  EXPECT_NE(record.Handle, nullptr) << "the value stays for display";
  EXPECT_EQ(sim::OpenHandleCount("process"), openBefore - 1);

  // The ended process is gone from the next scan; its record stays as it was.
  ASSERT_EQ(GetProcessList(Shell), 1);
  EXPECT_EQ(RecordCount, 5u);
  EXPECT_EQ(ReadRecord(2).ExitCode, 3u);
  EXPECT_EQ(FileTimeValue(ReadRecord(2).tEnd), ended);
}

TEST_F(TrackingTest, PathReadOnceIsKeptWhenALaterReadFails) {
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  sim::Fail(sim::Op::ModuleSnapshot, 0);
  ASSERT_EQ(GetProcessList(Shell), 1);
  EXPECT_EQ(Path(1), "C:\\jobs\\worker.exe");
  EXPECT_EQ(Path(4), "tool.exe") << "never read: the name stands in";
}

TEST_F(TrackingTest, ScanRefreshesTheTimesOfWatchedProcesses) {
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  sim::SetCpuTimes(200, 111, 222);
  ASSERT_EQ(GetProcessList(Shell), 1);
  EXPECT_EQ(FileTimeValue(ReadRecord(1).KernelTime), 111u);
  EXPECT_EQ(FileTimeValue(ReadRecord(1).UserTime), 222u);
}

// A process list with times (Windows') stands in for the handle's read only
// for the record's own process.
TEST_F(TrackingTest, ListedTimesAreTakenOnlyForTheRecordsOwnProcess) {
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  sim::SetCpuTimes(200, 111, 222);  // what the handle reads
  const auto at = [](std::uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
  };
  const struct {
    const char* what;
    std::uint64_t listedCreation;
    std::uint64_t kernel, user;  // expected
    int handleReads;
  } cases[] = {
      {"the record's process", Created + 1, 7, 8, 0},
      {"another process under its PID", Created + 99, 111, 222, 1},
      {"a list without times", 0, 111, 222, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int reads = sim::CallCount(sim::Op::GetProcessTimes);
    RefreshRecordTimes(1, at(c.listedCreation), at(7), at(8));
    const ProcessData record = ReadRecord(1);
    EXPECT_EQ(FileTimeValue(record.KernelTime), c.kernel);
    EXPECT_EQ(FileTimeValue(record.UserTime), c.user);
    EXPECT_EQ(FileTimeValue(record.tStart), Created + 1);
    EXPECT_EQ(FileTimeValue(record.tEnd), 0u);
    EXPECT_EQ(sim::CallCount(sim::Op::GetProcessTimes) - reads, c.handleReads);
  }

  // The waiter's final times are never overwritten.
  sim::EndProcess(200, 0, Created + 500, 333, 444);
  ASSERT_TRUE(WaitForRecordEnded(1));
  RefreshRecordTimes(1, at(Created + 1), at(7), at(8));
  EXPECT_EQ(FileTimeValue(ReadRecord(1).KernelTime), 333u);
  EXPECT_EQ(FileTimeValue(ReadRecord(1).UserTime), 444u);
}

// Processor times only grow: where the end's read gives less than a scan
// saw (Wine reads no times of another process), the record keeps the most.
TEST_F(TrackingTest, WaiterKeepsTheLargestProcessorTimes) {
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  sim::SetCpuTimes(200, 111, 222);
  sim::SetCpuTimes(300, 111, 222);
  ASSERT_EQ(GetProcessList(Shell), 1);
  sim::EndProcess(200, 0, Created + 500, 0, 0);
  sim::EndProcess(300, 0, Created + 500, 333, 100);
  ASSERT_TRUE(WaitForRecordEnded(1));
  ASSERT_TRUE(WaitForRecordEnded(2));
  EXPECT_EQ(FileTimeValue(ReadRecord(1).KernelTime), 111u);
  EXPECT_EQ(FileTimeValue(ReadRecord(1).UserTime), 222u);
  EXPECT_EQ(FileTimeValue(ReadRecord(2).KernelTime), 333u);
  EXPECT_EQ(FileTimeValue(ReadRecord(2).UserTime), 222u);
}

TEST_F(TrackingTest, ReusedPidFallsOnTheEndedRecordWithoutANewWatch) {
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  sim::EndProcess(300, 7, Created + 500, 5, 6);
  ASSERT_TRUE(WaitForRecordEnded(2));
  const int threads = sim::ThreadsStarted();
  const int opens = sim::CallCount(sim::Op::OpenProcess);

  // Same parent, same PID, the same name but for ASCII case.
  sim::AddProcess(300, 200, "CHILD.EXE", "C:\\jobs\\CHILD.EXE", Created + 900);
  ASSERT_EQ(GetProcessList(Shell), 1);
  EXPECT_EQ(RecordCount, 5u);
  const ProcessData record = ReadRecord(2);
  EXPECT_EQ(record.ExitCode, 7u);
  EXPECT_EQ(FileTimeValue(record.tStart), Created + 3);
  EXPECT_EQ(FileTimeValue(record.tEnd), Created + 500);
  EXPECT_EQ(record.HandleClosed, 1u);
  EXPECT_EQ(sim::ThreadsStarted(), threads);
  EXPECT_EQ(sim::CallCount(sim::Op::OpenProcess), opens);
}

TEST_F(TrackingTest, RecordsAreKeyedByParentPidAndName) {
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  // The same PID and name under another parent is another record.
  sim::SetParent(301, Shell);
  ASSERT_EQ(GetProcessList(Shell), 1);
  ASSERT_EQ(RecordCount, 6u);
  EXPECT_EQ(ReadRecord(5).ParentID, Shell);
  EXPECT_EQ(ReadRecord(5).ProcessID, 301u);

  const std::u16string upper = u"CHILD.exe";
  EXPECT_EQ(GetProcessIndex(upper.c_str(), 200, 300), 2u);
  const std::u16string accented = u"chÍld.exe";  // only ASCII letters fold
  EXPECT_EQ(GetProcessIndex(accented.c_str(), 200, 300), 6u);
  EXPECT_EQ(RecordCount, 7u);
}

// The record a lookup must give: the oldest with the key, else a new one.
DWORD FirstRecordWithKey(const WCHAR* name, DWORD parent, DWORD pid) {
  for (DWORD i = 0; i < RecordCount; ++i)
    if (DataArray[i].ParentID == parent && DataArray[i].ProcessID == pid &&
        WideEqualsIgnoringAsciiCase(DataArray[i].ExeName, name))
      return i;
  return RecordCount;
}

TEST_F(TrackingTest, LookupsAmongThousandsOfRecordsWithReusedPidsFindTheOldestMatch) {
  blEvents = TRUE;
  // PIDs come back under other parents and other programs, and programs
  // under other cases: a long build's worth of events, over several chunks.
  const char16_t* names[] = {u"cc1.exe", u"CC1.EXE", u"as.exe", u"ld.exe", u"cc1.ex"};
  std::uint32_t state = 12345;
  auto next = [&state](std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  for (int step = 0; step < 6000; ++step) {
    const WCHAR* name = names[next(5)];
    const DWORD parent = 10 + next(3), pid = 1000 + 4 * next(300);
    const DWORD expected = FirstRecordWithKey(name, parent, pid), before = RecordCount;
    const DWORD index = GetProcessIndex(name, parent, pid);
    ASSERT_EQ(index, expected) << "step " << step;
    if (index == before) FillRecordKey(index, parent, pid, name);
  }
  EXPECT_GT(RecordChunkCount(), 2u);

  // Records placed directly are found, the oldest of two with one key
  // first; a table cut short and placed again is looked up afresh.
  ResetRecordTable();
  for (const DWORD placed : {6u, 3u}) {
    RecordCount = 0;
    const DWORD base = 100 * placed;
    for (DWORD i = 0; i < placed + 2; ++i)
      FillRecordKey(i, 7, base + (i == placed + 1 ? placed : i), u"sh.exe");
    RecordCount = placed + 2;
    EXPECT_EQ(GetProcessIndex(u"SH.exe", 7, base + placed), placed);
    EXPECT_EQ(GetProcessIndex(u"sh.exe", 7, base), 0u);
    EXPECT_EQ(GetProcessIndex(u"sh.exe", 8, base), placed + 2);
  }
  blEvents = FALSE;
}

TEST_F(TrackingTest, ScanEndsOnParentLoopsAndFromParentZero) {
  // 400 and 401 are each other's parent (reused PIDs); 0 is its own parent.
  sim::AddProcess(0, 0, "[System Process]", "");
  sim::AddProcess(400, Shell, "a.exe", "");
  sim::AddProcess(401, 400, "b.exe", "");
  sim::SetParent(400, 401);
  ASSERT_EQ(GetProcessList(400), 1);
  EXPECT_EQ(RecordCount, 2u);

  ASSERT_EQ(GetProcessList(0), 1);
  // Every live process once, by its own parent: 0, the shell, self, 400, 401.
  EXPECT_EQ(RecordCount, 5u);
}

TEST_F(TrackingTest, FullTablePassesOverFurtherProcesses) {
  for (DWORD pid = 1000; pid < 1000 + DataArraySize + 50; ++pid)
    sim::AddProcess(pid, Shell, "many.exe", "");
  EXPECT_EQ(GetProcessList(Shell), 1);
  EXPECT_EQ(RecordCount, DataArraySize);
  EXPECT_EQ(ReadRecord(DataArraySize - 1).ProcessID, 1000 + DataArraySize - 2);
  EXPECT_EQ(GetProcessIndex(u"new.exe", 1, 2), NoFreeRecord);
  EXPECT_EQ(RecordCount, DataArraySize);
}

TEST_F(TrackingTest, TableBoundAndStopFollowTheEventOption) {
  struct Case {
    BOOL events;
    DWORD capacity, stopAbove;
  } cases[] = {{FALSE, 1024, 1001}, {TRUE, 65536, 65513}};
  for (const Case& c : cases) {
    blEvents = c.events;
    EXPECT_EQ(RecordCapacity(), c.capacity);
    EXPECT_EQ(TableNearlyFull(), c.stopAbove);
  }
  blEvents = FALSE;
}

TEST_F(TrackingTest, WithEventsTheTableGrowsInChunksThatNeverMove) {
  blEvents = TRUE;
  // Watched processes in the first chunk: their waiters hold their records
  // while the table grows under them.
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  ASSERT_EQ(RecordCount, 5u);
  EXPECT_EQ(RecordChunkCount(), 1u);
  ProcessData* const watched = &DataArray[2];
  std::mutex* const watchedLock = &RecordLock[2];

  for (DWORD pid = 1000; pid < 1000 + 2 * RecordChunkSize; ++pid)
    sim::AddProcess(pid, Shell, "many.exe", "");
  ASSERT_EQ(GetProcessList(Shell), 1);
  EXPECT_EQ(RecordCount, 5 + 2 * RecordChunkSize);
  EXPECT_EQ(RecordChunkCount(), 3u) << "memory is taken as records come";
  EXPECT_EQ(&DataArray[2], watched);
  EXPECT_EQ(&RecordLock[2], watchedLock);
  EXPECT_EQ(ReadRecord(RecordCount - 1).ProcessID, 1000 + 2 * RecordChunkSize - 1);

  sim::EndProcess(300, 3, Created + 99, 0, 0);
  ASSERT_TRUE(WaitForRecordEnded(2));
  EXPECT_EQ(ReadRecord(2).ExitCode, 3u);
  for (DWORD pid = 1000; pid < 1000 + 2 * RecordChunkSize; ++pid) sim::EndProcess(pid, 0);
  blEvents = FALSE;
}

TEST_F(TrackingTest, WithEventsTheTableStopsGrowingAtItsBound) {
  blEvents = TRUE;
  for (DWORD i = 0; i < EventDataArraySize; i += RecordChunkSize) ASSERT_TRUE(ChunkReady(i));
  RecordCount = EventDataArraySize - 1;
  EXPECT_EQ(GetProcessIndex(u"last.exe", 1, 2), EventDataArraySize - 1);
  EXPECT_EQ(GetProcessIndex(u"new.exe", 1, 3), NoFreeRecord);
  EXPECT_EQ(RecordCount, EventDataArraySize);
  EXPECT_EQ(RecordChunkCount(), EventDataArraySize / RecordChunkSize);
  blEvents = FALSE;
}

// The fields a scan fills, without the handle values, which differ.
std::string Fields(const ProcessData& r) {
  return ::testing::PrintToString(std::vector<std::uint64_t>{
             r.Valid, r.HandleOpen, r.HandleClosed, r.ParentID, r.ProcessID, r.ExitCode,
             FileTimeValue(r.tStart), FileTimeValue(r.tEnd), FileTimeValue(r.KernelTime),
             FileTimeValue(r.UserTime), r.WaiterThread != nullptr}) +
         Narrow(r.ExeName) + "|" + Narrow(r.FilePathName);
}

TEST_F(TrackingTest, CapturedProcessMakesTheRecordAScanWouldAndScansRefreshIt) {
  blEvents = TRUE;
  ASSERT_EQ(StartEventCapture(Shell), nullptr);
  AddTree();
  sim::SetCpuTimes(300, 10, 20);
  ASSERT_EQ(GetProcessList(Shell), 1);
  const std::string scanned = Fields(ReadRecord(2));
  ASSERT_EQ(Narrow(ReadRecord(2).ExeName), "child.exe");

  // The same process in a fresh table, caught at its start.
  sim::Reset();
  ResetRecordTable();
  sim::AddProcess(Shell, 1, "cmd.exe", "C:\\Windows\\System32\\cmd.exe", Created);
  sim::SetSelf(Self, Shell);
  ASSERT_EQ(StartEventCapture(Shell), nullptr);
  AddTree();
  sim::SetCpuTimes(300, 10, 20);
  sim::CaptureProcess(300);
  TakeCapturedProcesses();
  ASSERT_EQ(RecordCount, 1u);
  // All a scan gives, but a waiter.
  EXPECT_EQ(Fields(ReadRecord(0)), std::regex_replace(scanned, std::regex("1 \\}"), "0 }"));
  EXPECT_EQ(ReadRecord(0).HandleOpen, 1u);
  const HANDLE kept = ReadRecord(0).Handle;

  // The scan falls on that record, keeps the capture's handle and gives it
  // no waiter: its end comes from the capture. The others are opened,
  // watched and joined.
  sim::ListTimes(true);
  sim::SetCpuTimes(300, 30, 40);
  ASSERT_EQ(GetProcessList(Shell), 1);
  EXPECT_EQ(RecordCount, 5u);
  EXPECT_EQ(ReadRecord(0).Handle, kept);
  EXPECT_EQ(FileTimeValue(ReadRecord(0).UserTime), 40u);
  EXPECT_EQ(sim::ThreadsStarted(), 4);
  std::vector<DWORD> joins = sim::CaptureJoins();
  std::sort(joins.begin(), joins.end());
  EXPECT_EQ(joins, (std::vector<DWORD>{Self, 200, 201, 301}));
  // A later scan neither opens nor joins any of them again.
  ASSERT_EQ(GetProcessList(Shell), 1);
  EXPECT_EQ(sim::CaptureJoins().size(), 4u);
  EXPECT_EQ(sim::ThreadsStarted(), 4);

  // The end report completes the record with the system's own times; the
  // poll leaves the capture's handle alone.
  sim::EndProcess(300, 6, Created + 90, 50, 60);
  CheckLostClose();
  sim::CaptureEnd(300);
  TakeCapturedProcesses();
  const ProcessData ended = ReadRecord(0);
  EXPECT_EQ(ended.HandleOpen, 0u);
  EXPECT_EQ(ended.HandleClosed, 1u);
  EXPECT_EQ(ended.LostClose, 0u);
  EXPECT_EQ(ended.ExitCode, 6u);
  EXPECT_EQ(FileTimeValue(ended.tStart), Created + 3);
  EXPECT_EQ(FileTimeValue(ended.tEnd), Created + 90);
  EXPECT_EQ(FileTimeValue(ended.KernelTime), 50u);
  EXPECT_EQ(FileTimeValue(ended.UserTime), 60u);
  EXPECT_EQ(ended.Handle, kept);
  blEvents = FALSE;
}

TEST_F(TrackingTest, CaptureOfARecordAlreadyWatchedLeavesItToItsWaiter) {
  blEvents = TRUE;
  ASSERT_EQ(StartEventCapture(Shell), nullptr);
  sim::StepWaiters(true);
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  const HANDLE scans = ReadRecord(3).Handle;
  sim::CaptureProcess(301);
  TakeCapturedProcesses();
  EXPECT_EQ(RecordCount, 5u);
  EXPECT_EQ(ReadRecord(3).Handle, scans);

  sim::EndProcess(301, 4);
  sim::CaptureEnd(301);
  TakeCapturedProcesses();
  EXPECT_EQ(ReadRecord(3).HandleClosed, 0u);  // the waiter's to report
  ASSERT_TRUE(sim::LetWaitersReport(301));
  EXPECT_EQ(ReadRecord(3).ExitCode, 4u);
  EXPECT_EQ(RecordCount, 5u);
  EXPECT_EQ(sim::ThreadsStarted(), 5);
  EXPECT_EQ(sim::OpenHandleCount("process"), 4);  // the waiter and the capture released theirs
  blEvents = FALSE;
}

TEST_F(TrackingTest, CapturedProcessesGetTheirEndsFromTheReportsWithoutAWaiter) {
  blEvents = TRUE;
  ASSERT_EQ(StartEventCapture(Shell), nullptr);
  // Ended before the main thread took its start report.
  sim::AddProcess(500, Shell, "step.exe", "C:\\jobs\\step.exe", Created + 5);
  sim::CaptureProcess(500);
  sim::EndProcess(500, 1, Created + 77);
  sim::CaptureEnd(500);
  // Too brief for a start report: the end report alone.
  sim::AddProcess(501, Shell, "cc.exe", "C:\\jobs\\cc.exe", Created + 6);
  sim::EndProcess(501, 2, Created + 8);
  sim::CaptureEnd(501);
  // The same parent, PID and name as the ended step: a process of its own.
  sim::AddProcess(500, Shell, "step.exe", "C:\\jobs\\step.exe", Created + 100);
  sim::CaptureProcess(500);
  sim::EndProcess(500, 3, Created + 150);
  sim::CaptureEnd(500);
  TakeCapturedProcesses();

  ASSERT_EQ(RecordCount, 3u);
  const struct {
    DWORD pid;
    DWORD code;
    std::uint64_t start, end;
    const char* path;
  } expected[] = {{500, 1, Created + 5, Created + 77, "C:\\jobs\\step.exe"},
                  {501, 2, Created + 6, Created + 8, "C:\\jobs\\cc.exe"},
                  {500, 3, Created + 100, Created + 150, "C:\\jobs\\step.exe"}};
  for (DWORD i = 0; i < 3; ++i) {
    const ProcessData record = ReadRecord(i);
    EXPECT_EQ(record.ProcessID, expected[i].pid) << i;
    EXPECT_EQ(record.HandleClosed, 1u) << i;
    EXPECT_EQ(record.ExitCode, expected[i].code) << i;
    EXPECT_EQ(FileTimeValue(record.tStart), expected[i].start) << i;
    EXPECT_EQ(FileTimeValue(record.tEnd), expected[i].end) << i;
    EXPECT_EQ(Narrow(record.FilePathName), expected[i].path) << i;
  }
  EXPECT_EQ(sim::ThreadsStarted(), 0);
  EXPECT_EQ(sim::OpenHandleCount("process"), 0);
  blEvents = FALSE;
}

TEST_F(TrackingTest, AListedPidReusedBeforeItsOpenBringsNoOutsiderIn) {
  blEvents = TRUE;
  sim::ListTimes(true);
  ASSERT_EQ(StartEventCapture(Shell), nullptr);
  AddTree();
  // The tool ends during the walk and its PID goes to an unrelated program
  // before the scan opens it.
  sim::OnOpenProcess([](DWORD pid) {
    if (pid != 201 || !sim::IsAlive(201)) return;
    sim::OnOpenProcess(nullptr);
    sim::EndProcess(201, 0);
    sim::AddProcess(201, 7, "outsider.exe", "C:\\outsider.exe", Created + 500);
  });
  ASSERT_EQ(GetProcessList(Shell), 1);
  sim::OnOpenProcess(nullptr);
  const ProcessData tool = ReadRecord(4);
  ASSERT_EQ(Narrow(tool.ExeName), "tool.exe");
  EXPECT_EQ(tool.Handle, nullptr);
  EXPECT_EQ(tool.HandleOpen, 0u);
  std::vector<DWORD> joins = sim::CaptureJoins();
  EXPECT_EQ(std::count(joins.begin(), joins.end(), 201u), 0);
  EXPECT_EQ(sim::ThreadsStarted(), 4);
  blEvents = FALSE;
}

TEST_F(TrackingTest, ProcessThatCannotBeOpenedIsRecordedAndRetriedNextScan) {
  AddTree();
  sim::SetOpenable(201, false);
  ASSERT_EQ(GetProcessList(Shell), 1);
  ProcessData record = ReadRecord(4);
  EXPECT_EQ(record.ProcessID, 201u);
  EXPECT_EQ(record.Handle, nullptr);
  EXPECT_EQ(record.HandleOpen, 0u);
  EXPECT_EQ(record.WaiterThread, nullptr);
  EXPECT_EQ(FileTimeValue(record.tStart), 0u);

  sim::SetOpenable(201, true);
  ASSERT_EQ(GetProcessList(Shell), 1);
  record = ReadRecord(4);
  EXPECT_NE(record.Handle, nullptr);
  EXPECT_EQ(record.HandleOpen, 1u);
  EXPECT_EQ(FileTimeValue(record.tStart), Created + 2);
}

TEST_F(TrackingTest, FailedExitCodeReadGives0xFFFF) {
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  sim::Fail(sim::Op::GetExitCodeProcess, 0);
  sim::EndProcess(301, 4);
  ASSERT_TRUE(WaitForRecordEnded(3));
  EXPECT_EQ(ReadRecord(3).ExitCode, 0xFFFFu);
}

TEST_F(TrackingTest, PollMarksAnEndTheWaiterHasNotReportedAndTheWaiterStillReleases) {
  AddTree();
  ASSERT_EQ(GetProcessList(Shell), 1);
  sim::HoldWaiters(true);
  sim::EndProcess(300, 3);
  sim::EndProcess(301, STILL_ACTIVE);
  CheckLostClose();

  ProcessData ended = ReadRecord(2);
  EXPECT_EQ(ended.LostClose, 1u);
  EXPECT_EQ(ended.EndExitCode, 3u);
  EXPECT_EQ(ended.HandleOpen, 1u);
  EXPECT_EQ(ended.HandleClosed, 0u);
  // 259 reads as still running: left to the waiter.
  EXPECT_EQ(ReadRecord(3).LostClose, 0u);
  // A second poll leaves a marked record as it was.
  CheckLostClose();
  EXPECT_EQ(ReadRecord(2).EndExitCode, 3u);

  const int open = sim::OpenHandleCount("process");
  sim::HoldWaiters(false);
  ASSERT_TRUE(WaitForRecordEnded(2));
  ASSERT_TRUE(WaitForRecordEnded(3));
  EXPECT_EQ(ReadRecord(2).ExitCode, 3u);
  EXPECT_EQ(ReadRecord(2).LostClose, 1u);
  EXPECT_EQ(ReadRecord(3).ExitCode, STILL_ACTIVE);
  EXPECT_EQ(sim::OpenHandleCount("process"), open - 2);
}

TEST_F(TrackingTest, LookupsAnswerFromTheProcessList) {
  AddTree();
  EXPECT_EQ(GetParentProcessID(Self), Shell);
  EXPECT_EQ(GetParentProcessID(300), 200u);
  EXPECT_EQ(GetParentProcessID(999), 0u) << "a PID not in the list";
  DWORD count = 99;
  EXPECT_EQ(GetSubProcessNo(200, &count), 1);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(GetSubProcessNo(0, &count), 1);
  EXPECT_EQ(count, 6u);

  sim::Fail(sim::Op::ProcessSnapshot);
  EXPECT_EQ(GetParentProcessID(Self), 0u);
  sim::Fail(sim::Op::Process32First);
  EXPECT_EQ(GetSubProcessNo(200, &count), 0);
  EXPECT_EQ(count, 0u);

  WCHAR path[MAX_PATH] = u"untouched";
  EXPECT_EQ(GetModuleName(path, 201), 0);
  EXPECT_EQ(Narrow(path), "untouched");
  EXPECT_EQ(GetModuleName(path, 200), 1);
  EXPECT_EQ(Narrow(path), "C:\\jobs\\worker.exe");
}

// Every call the scan makes can fail, at any point of a scan: nothing is
// left open or released twice, the failure costs at most what was not yet
// walked, and the next scan completes the table.
TEST_F(TrackingTest, AFailureAnywhereInAScanIsMadeGoodByTheNextScan) {
  const sim::Op ops[] = {sim::Op::ProcessSnapshot, sim::Op::Process32First, sim::Op::Process32Next,
                         sim::Op::ModuleSnapshot,  sim::Op::Module32First,  sim::Op::OpenProcess,
                         sim::Op::GetProcessTimes, sim::Op::CreateThread,   sim::Op::CloseHandle};
  for (sim::Op op : ops) {
    for (int k = 1; k <= 14; ++k) {
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << k);
      ResetProgramState();
      sim::AddProcess(Shell, 1, "cmd.exe", "C:\\cmd.exe", Created);
      sim::SetSelf(Self, Shell);
      AddTree();
      sim::Fail(op, k);
      GetProcessList(Shell);
      EXPECT_LE(RecordCount, 5u);
      EXPECT_EQ(sim::OpenHandleCount("snapshot"), 0);

      sim::ClearFaults();
      ASSERT_EQ(GetProcessList(Shell), 1);
      ASSERT_EQ(RecordCount, 5u);
      for (DWORD i = 0; i < 5; ++i) {
        const ProcessData record = ReadRecord(i);
        EXPECT_EQ(record.HandleOpen, 1u) << i;
        EXPECT_NE(record.WaiterThread, nullptr) << i;
        EXPECT_NE(record.tStart.dwHighDateTime, 0u) << i;
      }
      ASSERT_TRUE(sim::WaitForThreadsIdle());
      EXPECT_EQ(sim::HandleMisuseCount(), 0) << ::testing::PrintToString(sim::MisuseReports());
    }
  }
}

// A scan costs one process snapshot, whatever the size of the tree, and a
// module snapshot only for a record whose path is not known yet.
TEST_F(TrackingTest, AScanTakesOneProcessSnapshotAndReadsEachPathOnce) {
  for (DWORD watched : {10u, 500u}) {
    SCOPED_TRACE(watched);
    SetUp();
    // Chains of three under the shell, the last of each without a path.
    for (DWORD i = 0; i + 1 < watched; ++i) {
      const DWORD pid = 1000 + i;
      const DWORD parent = i % 3 == 0 ? Shell : pid - 1;
      sim::AddProcess(pid, parent, "w.exe", i % 3 == 2 ? "" : "C:\\w.exe");
    }
    ASSERT_EQ(GetProcessList(Shell), 1);
    ASSERT_EQ(RecordCount, watched);
    const DWORD unreadable = (watched - 1) / 3;

    const int processSnapshots = sim::CallCount(sim::Op::ProcessSnapshot);
    const int moduleSnapshots = sim::CallCount(sim::Op::ModuleSnapshot);
    ASSERT_EQ(GetProcessList(Shell), 1);
    EXPECT_EQ(sim::CallCount(sim::Op::ProcessSnapshot) - processSnapshots, 1);
    EXPECT_EQ(sim::CallCount(sim::Op::ModuleSnapshot) - moduleSnapshots,
              static_cast<int>(unreadable))
        << "only the records whose path could not be read try again";
    EXPECT_EQ(RecordCount, watched);
    for (DWORD i = 0; i < watched; ++i) {
      const ProcessData record = ReadRecord(i);
      const bool mayHaveChild = record.ProcessID >= 1000 && (record.ProcessID - 1000) % 3 != 2;
      EXPECT_EQ(record.SubProcessNo,
                mayHaveChild && record.ProcessID + 1 < 1000 + watched - 1 ? 1u : 0u)
          << record.ProcessID;
    }
    ASSERT_TRUE(sim::WaitForThreadsIdle());
  }
}

// The whole scan is served by its one snapshot: once it is read, a failing
// further snapshot costs nothing, and a failing first one ends the scan
// with nothing recorded.
TEST_F(TrackingTest, ChildCountsAndLevelsComeFromTheScansOneSnapshot) {
  AddTree();
  sim::Fail(sim::Op::ProcessSnapshot, 2);
  EXPECT_EQ(GetProcessList(Shell), 1);
  ASSERT_EQ(RecordCount, 5u);
  EXPECT_EQ(ReadRecord(1).SubProcessNo, 2u);

  ResetProgramState();
  sim::AddProcess(Shell, 1, "cmd.exe", "C:\\cmd.exe", Created);
  sim::SetSelf(Self, Shell);
  AddTree();
  sim::Fail(sim::Op::ProcessSnapshot, 1);
  EXPECT_EQ(GetProcessList(Shell), 0);
  EXPECT_EQ(RecordCount, 0u);
  EXPECT_EQ(sim::ThreadsStarted(), 0);
}

}  // namespace
