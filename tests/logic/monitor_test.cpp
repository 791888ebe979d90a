// The whole program on the simulated clock: start-up, the tick loop's due
// times, the saving schedule, retries and every way the run ends.
#include <gtest/gtest.h>

#include "control/settings.h"
#include "presentation/log_file.h"
#include "tests/logic/program_state.h"

namespace {

// The simulated clock counts 100-ns units, 10000 to the millisecond.
constexpr std::uint64_t Ms = 10000;  // 100-ns units

// What happened at which moment of a run, sampled at every Sleep.
struct Sample {
  // Milliseconds since start, and the scan, redraw and written-save counts so far.
  std::uint64_t ms;
  int scans, redraws, saves;
};

// The tree is cmd.exe (50) as parent of both the program (100) and worker.exe (200); every Sleep
// takes a sample and runs the actions now due.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    sim::AddProcess(50, 1, "cmd.exe", "C:\\Windows\\System32\\cmd.exe");
    sim::SetSelf(100, 50);
    sim::AddProcess(200, 50, "worker.exe", "C:\\jobs\\worker.exe");
    start = sim::Clock();
    sim::SetSleepLimit(20000);
    sim::OnSleep([this] { Sampled(); });
  }
  // Every run must end with its threads idle and no handle, snapshot, file or heap block left.
  void TearDown() override {
    sim::OnSleep(nullptr);
    EXPECT_TRUE(sim::WaitForThreadsIdle());
    EXPECT_EQ(sim::HandleMisuseCount(), 0);
    EXPECT_EQ(sim::OpenHandleCount("snapshot"), 0);
    EXPECT_EQ(sim::OpenHandleCount("file"), 0);
    EXPECT_EQ(sim::LiveHeapBlocks(), 0);
  }

  // Milliseconds since SetUp read the clock.
  std::uint64_t Now() const { return (sim::Clock() - start) / Ms; }

  // Samples before acting, so an action's effect shows in the next tick. Each action is moved out
  // and cleared before it runs, so it runs once even if the run sleeps again inside it.
  void Sampled() {
    samples.push_back({Now(), scans(), sim::ClearCount(), sim::CallCount(sim::Op::MoveFile)});
    for (auto& [at, action] : actions)
      if (action && Now() >= at) {
        auto run = std::move(action);
        action = nullptr;
        run();
      }
  }
  // Actions are checked in the order they were added.
  void At(std::uint64_t ms, std::function<void()> action) {
    actions.emplace_back(ms, std::move(action));
  }
  // 0x1B is the Esc key.
  void EscAt(std::uint64_t ms) {
    At(ms, [] { sim::PushKey(0x1B); });
  }

  // Moments (ms after start) at which a counter went up: the work of a tick
  // happens after the Sleep whose sample precedes the increase.
  std::vector<std::uint64_t> Moments(int Sample::*counter) const {
    std::vector<std::uint64_t> moments;
    for (std::size_t i = 1; i < samples.size(); ++i)
      if (samples[i].*counter > samples[i - 1].*counter) moments.push_back(samples[i - 1].ms);
    return moments;
  }

  std::string Log() { return sim::ReadFileBytes(sim::ProgramFolder() + "/Tolvane0.log"); }

  // 903 records from the start; the first scan after `ms` brings 1002.
  void FillTheTableAt(std::uint64_t ms) {
    for (DWORD pid = 1000; pid < 1901; ++pid) sim::AddProcess(pid, 50, "many.exe", "");
    // The 99 added here make 903 + 99 = 1002 on the next scan.
    At(ms, [] {
      for (DWORD pid = 2000; pid < 2099; ++pid) sim::AddProcess(pid, 50, "more.exe", "");
    });
  }
  // The log ends with the 29-character note, a newline and the zero byte: 31 bytes, read only
  // after the size check.
  void ExpectTheTableFullStop() {
    EXPECT_EQ(RecordCount, 1002u);
    EXPECT_EQ(sim::MessageBoxes(), std::vector<std::string>{"Data array is out of memory!!"});
    const std::string log = Log();
    ASSERT_GE(log.size(), 32u);
    EXPECT_EQ(log.substr(log.size() - 31), std::string("Data array is out of memory!!\n") + '\0');
  }
  // Every scan takes one process snapshot.
  static int scans() { return sim::CallCount(sim::Op::ProcessSnapshot); }

  // Set from the clock in SetUp, so Now counts from there.
  std::uint64_t start = 0;
  std::vector<Sample> samples;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> actions;
};

// Both ends are included: Every(1000, 1000, 12000) has 12 moments.
std::vector<std::uint64_t> Every(std::uint64_t from, std::uint64_t step, std::uint64_t to) {
  std::vector<std::uint64_t> moments;
  for (std::uint64_t t = from; t <= to; t += step) moments.push_back(t);
  return moments;
}

// Esc pushed at 12600 is seen in the sample at 12750 and ends the run; scans fall each second, and
// redraws and saves fall at 6000 and 12000.
TEST_F(MonitorTest, DefaultTimersScanEachSecondRedrawAndSaveOnTheFirstScanPastFive) {
  EscAt(12600);
  EXPECT_EQ(RunProgram({}), 0u);
  // The scan of the stopping tick comes after the last sample.
  EXPECT_EQ(Moments(&Sample::scans), Every(1000, 1000, 12000));
  EXPECT_EQ(Moments(&Sample::redraws), (std::vector<std::uint64_t>{6000, 12000}));
  EXPECT_EQ(Moments(&Sample::saves), (std::vector<std::uint64_t>{6000, 12000}));
  // The final save after Esc; each written save replaces the log, then the
  // record file.
  EXPECT_EQ(sim::CallCount(sim::Op::MoveFile), 3 * 2);
  // 15 characters is "\nReturn_Code=0\n" exactly.
  EXPECT_EQ(sim::ClearCount(), 3) << "start-up and two redraws";
  EXPECT_NE(Log().find("ProcessID=000000C8"), std::string::npos);
  const std::string out = sim::Output();
  EXPECT_EQ(out.substr(out.size() - 15), "\nReturn_Code=0\n");
}

// With both periods zero, the work follows each 250 ms tick: 250, 500, 750 and 1000 before Esc at
// 1100.
TEST_F(MonitorTest, ZeroTimersScanAndRedrawOnEveryTick) {
  EscAt(1100);
  EXPECT_EQ(RunProgram({"-ct", "0", "-dt", "0"}), 0u);
  EXPECT_EQ(Moments(&Sample::scans), Every(250, 250, 1000));
  EXPECT_EQ(Moments(&Sample::redraws), Every(250, 250, 1000));
}

// With Esc pending before start, the run sleeps once and ends with the final save, whatever -ct
// says, including a negative value.
TEST_F(MonitorTest, EscIsReadOnEveryTickWhateverTheCheckPeriod) {
  for (const char* period : {"3", "100000", "-1"}) {
    SCOPED_TRACE(period);
    ResetProgramState();
    sim::SetSelf(100, 50);
    sim::PushKey(0x1B);
    EXPECT_EQ(RunProgram({"-ct", period}), 0u);
    EXPECT_EQ(sim::SleepCount(), 1);
    EXPECT_EQ(sim::CallCount(sim::Op::MoveFile), 2) << "the final save only: log and record";
    EXPECT_FALSE(Log().empty());
  }
}

// The log's full path is printed just before the return code.
TEST_F(MonitorTest, EveryRunNamesItsLogBeforeItsCode) {
  EscAt(600);
  EXPECT_EQ(RunProgram({}), 0u);
  const std::string out = sim::Output();
  const std::string tail = "\nLog file: " + sim::ProgramFolder() + "/Tolvane0.log\nReturn_Code=0\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

// A run that wraps a command: the command is the program's child, the tree
// below the program is watched, and the run ends with the command.
class WrappedCommandTest : public MonitorTest {
 protected:
  // The staged command gets pid 300 as a child of the program (100).
  void SetUp() override {
    MonitorTest::SetUp();
    sim::StageCommand(300, "make.exe");
  }
};

// make ends with 2 during the Sleep sampled at 3750, and the tick after it ends the run, so no
// later Sleep moves the clock. The program returns the command's code and records only 300 and
// 301.
TEST_F(WrappedCommandTest, EndsWithTheCommandAndPassesItsCodeOn) {
  At(1600, [] { sim::AddProcess(301, 300, "cc.exe", "C:\\tools\\cc.exe"); });
  At(2600, [] { sim::EndProcess(301, 1); });
  At(3600, [] { sim::EndProcess(300, 2); });
  EXPECT_EQ(RunProgram({"-ct", "1", "--", "make", "-j", "two words"}), 2u);
  EXPECT_EQ(sim::CommandWords(), (std::vector<std::string>{"make", "-j", "two words"}));
  EXPECT_FALSE(sim::CommandSuspended());
  EXPECT_TRUE(sim::CommandResumed());
  EXPECT_TRUE(sim::TerminalLeftToCommand());
  EXPECT_EQ(Now(), 3750u) << "the tick after the command's end";
  // Only the tree below the program: the command and its child, not the
  // program's siblings.
  ASSERT_EQ(RecordCount, 2u);
  EXPECT_EQ(ReadRecord(0).ProcessID, 300u);
  EXPECT_EQ(ReadRecord(0).ExitCode, 2u);
  EXPECT_EQ(ReadRecord(1).ProcessID, 301u);
  EXPECT_EQ(sim::ClearCount(), 0) << "no table while the command has the terminal";
  const std::string out = sim::Output();
  const std::string folder = sim::ProgramFolder();
  // Each failed process is listed with its code and path after the summary, then the log and a
  // report command that quotes the log's path.
  const std::string tail =
      "\nmake ended with code 2. Processes recorded: 2, failed: 2, still running: 0"
      "\n  exit 2  C:\\t\\make.exe\n  exit 1  C:\\tools\\cc.exe"
      "\nLog file: " +
      folder +
      "/Tolvane0.log"
      "\nReport: tolvane-report -o run.html \"" +
      folder +
      "/Tolvane0.log\""
      "\nReturn_Code=2\n";
  ASSERT_GE(out.size(), tail.size()) << out;
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_NE(Log().find("ProcessID=0000012D"), std::string::npos);
}

// Esc, Tab and a stop request all go to the command; the run ends only when make does at 1750,
// with both keys still unread.
TEST_F(WrappedCommandTest, KeysAndStopsAreTheCommandsWhileItRuns) {
  sim::PushKeys({0x1B, 0x09});
  At(600, [] { sim::RequestStop(); });
  At(1600, [] { sim::EndProcess(300, 0); });
  EXPECT_EQ(RunProgram({"--", "make"}), 0u);
  EXPECT_EQ(Now(), 1750u);
  EXPECT_EQ(sim::PendingKeys(), 2u) << "no key was read";
}

// With -ev the command is started suspended, joined to the capture as the first pid, then resumed.
TEST_F(WrappedCommandTest, UnderEventsTheCommandStartsSuspendedAndIsTakenIn) {
  At(1100, [] { sim::EndProcess(300, 0); });
  EXPECT_EQ(RunProgram({"-ev", "--", "make"}), 0u);
  EXPECT_TRUE(sim::CommandSuspended());
  EXPECT_TRUE(sim::CommandResumed());
  ASSERT_FALSE(sim::CaptureJoins().empty());
  EXPECT_EQ(sim::CaptureJoins().front(), 300u);
}

// A command that cannot start ends the run with 255 after the error text and usage, and no
// reserved empty log is kept.
TEST_F(WrappedCommandTest, ACommandThatCannotStartIsSaidWithTheUsageAnd255) {
  sim::StageCommand(0, "");
  EXPECT_EQ(RunProgram({"--", "no-such-command"}), 255u);
  const std::string out = sim::Output();
  EXPECT_NE(out.find("Cannot start the command no-such-command: error 2 (The system cannot find "
                     "the file specified)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Return Code : OK(0), ERROR(255)"), std::string::npos);
  EXPECT_FALSE(sim::FileExists(sim::ProgramFolder() + "/Tolvane0.log")) << "no empty log left";
}

// The stop at 2600 is staged in the sample at 2750 and ends the run at the next tick; two MoveFile
// calls mean only the final save ran.
TEST_F(MonitorTest, StopSignalEndsAtTheNextTickWithTheFinalSave) {
  At(2600, [] { sim::RequestStop(); });
  EXPECT_EQ(RunProgram({"-ct", "3600"}), 0u);
  EXPECT_EQ(Now(), 2750u);
  EXPECT_EQ(sim::CallCount(sim::Op::MoveFile), 2) << "the final save: log and record";
  EXPECT_NE(Log().find("ProcessID=000000C8"), std::string::npos);
}

// The first scan after 500 ms, at 1000, brings the table to 1002 and ends the run at once.
TEST_F(MonitorTest, NearlyFullTableStopsWithItsNoteAnd255) {
  FillTheTableAt(500);
  EXPECT_EQ(RunProgram({}), 255u);
  ExpectTheTableFullStop();
  EXPECT_EQ(Now(), 1000u);
}

// With -ev the 1100 added processes plus two others give 1102 records, more than the 1002 that
// stop a run without events, and no message is shown.
TEST_F(MonitorTest, WithEventsTheRunGoesOnPastTheFixedTable) {
  for (DWORD pid = 1000; pid < 2100; ++pid) sim::AddProcess(pid, 50, "many.exe", "");
  EscAt(1500);
  EXPECT_EQ(RunProgram({"-ev"}), 0u);
  EXPECT_EQ(RecordCount, 1102u);
  EXPECT_TRUE(sim::MessageBoxes().empty());
  EXPECT_NE(Log().find("many.exe"), std::string::npos);
}

// A process that starts and ends between scans is still recorded, closed with code 1, from the
// captured events alone.
TEST_F(MonitorTest, WithEventsCapturedProcessesAreRecordedBetweenScans) {
  At(300, [] {
    sim::AddProcess(600, 200, "short.exe", "C:\\jobs\\short.exe");
    sim::CaptureProcess(600);
    sim::EndProcess(600, 1);
    sim::CaptureEnd(600);
  });
  EscAt(1600);
  EXPECT_EQ(RunProgram({"-ev"}), 0u);
  ASSERT_EQ(RecordCount, 3u);
  EXPECT_EQ(ReadRecord(2).ProcessID, 600u);
  EXPECT_EQ(ReadRecord(2).HandleClosed, 1u);
  EXPECT_EQ(ReadRecord(2).ExitCode, 1u);
  EXPECT_EQ(sim::Output().find("-ev:"), std::string::npos);
  EXPECT_EQ(Log().find("WARNING"), std::string::npos);
}

// With -dt 1 the redraws clear the first note, so it must be printed again after the last page,
// just before "\nLog file: ".
TEST_F(MonitorTest, WithEventsButNoCaptureTheRunSaysSoAtTheStartAfterTheLastPageAndInTheLog) {
  sim::SetCaptureAvailable(false);
  EscAt(2600);
  EXPECT_EQ(RunProgram({"-ev", "-dt", "1"}), 0u);
  const std::string output = sim::Output();
  const std::string note = "-ev: no capture on this platform.\n";
  const std::size_t first = output.find(note);
  ASSERT_NE(first, std::string::npos);
  // Redraws wipe the first; the second follows the last page.
  const std::size_t last = output.rfind(note);
  EXPECT_NE(last, first);
  EXPECT_EQ(output.find("\nLog file: ", last), last + note.size());
  EXPECT_NE(Log().find("\n  WARNING: " + note), std::string::npos);
  EXPECT_EQ(RecordCount, 2u);
}

// The last 13 bytes counted with the note are "\n  WARNING: " (12) and the zero byte.
TEST_F(MonitorTest, WithEventsWhatTheCaptureMissedIsSaidAfterTheRunAndInTheLog) {
  At(300, [] { sim::SetCaptureLosses({2, 1, 0}); });
  EscAt(1600);
  EXPECT_EQ(RunProgram({"-ev"}), 0u);
  const std::string note =
      "-ev: 2 processes of the tree ended before they could be opened, 1 events were lost by "
      "the system, 0 had no room: short processes may be missing.\n";
  EXPECT_NE(sim::Output().find(note + "\nLog file: "), std::string::npos);
  const std::string log = Log();
  EXPECT_EQ(log.substr(log.size() - note.size() - 13), "\n  WARNING: " + note + '\0');
}

// Enough ended events to fill the event table at 300 ms; the run must stop by the next second
// though -ct 3600 would not scan sooner.
TEST_F(MonitorTest, WithEventsAFullTableStopsAtOnceHoweverLongTheCheckPeriod) {
  At(300, [] {
    for (DWORD pid = 10000; pid < 10000 + EventDataArraySize; ++pid) {
      sim::AddProcess(pid, 200, "step.exe", "");
      sim::EndProcess(pid, 0);
      sim::CaptureEnd(pid);
    }
  });
  EXPECT_EQ(RunProgram({"-ev", "-ct", "3600"}), 255u);
  EXPECT_LE(Now(), 1000u);
  EXPECT_EQ(RecordCount, TableNearlyFull() + 1);
  EXPECT_EQ(sim::MessageBoxes(), std::vector<std::string>{"Data array is out of memory!!"});
  const std::string log = Log();
  EXPECT_NE(log.find("Data array is out of memory!!\n"), std::string::npos);
}

// Call counts: 3 at start-up, then for the save at 6 s three failures, the log's temporary and the
// record file, and 2 for the final save; three retries 100 ms apart put the written save at 6300.
TEST_F(MonitorTest, FailedCreationIsRetriedEvery100MsAndNotedFromThenOn) {
  // Calls 1 to 3 test and reserve the log's name at start-up and test the
  // record file's; the save at 6 s fails three times.
  sim::Fail(sim::Op::CreateFile, 4, 3, ERROR_ACCESS_DENIED);
  EscAt(6500);
  EXPECT_EQ(RunProgram({}), 0u);
  // Each written save creates the log's temporary, then the record file's.
  EXPECT_EQ(sim::CallCount(sim::Op::CreateFile), 3 + (4 + 1) + (1 + 1));
  EXPECT_EQ(Moments(&Sample::saves), (std::vector<std::uint64_t>{6300}));
  const std::string note =
      "\n  WARNING: blFileSave(): Create file failed with error 5 (Access is denied)";
  EXPECT_NE(Log().find(note + '\0'), std::string::npos);
}

// The save at 6 s cannot get memory: the run shows the message and waits until a key is pending,
// here from 7000 ms, and ends with 255 leaving it unread and no file replaced.
TEST_F(MonitorTest, NoMemoryForASaveEndsTheRunWith255) {
  sim::Fail(sim::Op::HeapAlloc, 0);
  At(7000, [] { sim::PushKey('k'); });
  EXPECT_EQ(RunProgram({}), 255u);
  EXPECT_EQ(sim::MessageBoxes(),
            std::vector<std::string>{"FileSave(): Can't allocate memory to list process!"});
  EXPECT_EQ(sim::CallCount(sim::Op::MoveFile), 0);
  EXPECT_EQ(sim::PendingKeys(), 1u);
}

// Esc at 6450 is seen after the retries at 6000, 6100, 6200, 6300 and 6400; the final save then
// gets one try and twenty more.
TEST_F(MonitorTest, EscEndsASaveThatCanNeverSucceedAfterBoundedFinalTries) {
  sim::Fail(sim::Op::MoveFile, 0, 1, ERROR_SHARING_VIOLATION);
  EscAt(6450);
  EXPECT_EQ(RunProgram({}), 255u);
  // The save at 6 s and its retries until Esc, then 1 + 20 final tries.
  EXPECT_EQ(sim::CallCount(sim::Op::MoveFile), 5 + 21);
}

// Esc is read at 250 ms; 21 tries 100 ms apart end the run at 250 + 20 × 100 = 2250.
TEST_F(MonitorTest, FinalSaveThatCanNeverSucceedEndsTheRunAfterItsLastTries) {
  sim::Fail(sim::Op::MoveFile, 0, 1, ERROR_SHARING_VIOLATION);
  sim::PushKey(0x1B);
  EXPECT_EQ(RunProgram({}), 255u) << "the log could not be written";
  EXPECT_EQ(sim::CallCount(sim::Op::MoveFile), 21);
  EXPECT_EQ(Now(), 250u + 20 * 100u) << "Esc read on the first tick";
}

// After Esc at 250, -d waits for a key, polling each second; the space pushed at 60000 is seen at
// 60250 and left unread.
TEST_F(MonitorTest, DebugModeWaitsForAKeyBeforeEnding) {
  sim::PushKey(0x1B);
  At(60000, [] { sim::PushKey(' '); });
  EXPECT_EQ(RunProgram({"-d"}), 0u);
  EXPECT_EQ(Now(), 60250u) << "Esc on the first tick, then a poll every second";
  EXPECT_EQ(sim::PendingKeys(), 1u);
}

// How a run ends when its log cannot be written: the reason is printed
// before the result, and a stop that ends a failing save's retries still
// meets the table-full stop.
struct UnwrittenCase {
  // The case's name, the failing call, its error, when the stop comes and how, and the reason the
  // output must give.
  const char* name;
  sim::Op failing;
  DWORD error;
  std::uint64_t stopAt;  // ms after start; 0: Esc is pending from the start
  bool bySignal;
  const char* reason;
};

// A CreateFile that always fails means the log can never be written; in the other two, a periodic
// save's retries are cut short by Esc or a stop signal.
const UnwrittenCase UnwrittenCases[] = {
    {"folder_refuses_every_file", sim::Op::CreateFile, ERROR_ACCESS_DENIED, 0, false,
     "blFileSave(): Create file failed with error 5 (Access is denied)"},
    {"esc_ends_the_retries_of_a_periodic_save", sim::Op::MoveFile, ERROR_SHARING_VIOLATION, 6450,
     false,
     "blFileSave(): Replace file failed with error 32 (The process cannot access the file "
     "because it is being used by another process)"},
    {"stop_signal_ends_the_retries_of_a_periodic_save", sim::Op::WriteFile, ERROR_DISK_FULL, 6300,
     true,
     "blFileSave(): Write file failed with error 112 (There is not enough space on the disk)"},
};

// Each case calls SetUp again and clears the actions, which SetUp does not; ClearFaults keeps one
// case's failure out of the next.
TEST_F(MonitorTest, ALogThatCouldNotBeWrittenIsNamedWithItsReasonBeforeTheResult) {
  for (const UnwrittenCase& c : UnwrittenCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    actions.clear();
    sim::Fail(c.failing, 0, 1, c.error);
    if (c.stopAt == 0)
      sim::PushKey(0x1B);
    else if (c.bySignal)
      At(c.stopAt, [] { sim::RequestStop(); });
    else
      At(c.stopAt, [] { sim::PushKey(0x1B); });
    EXPECT_EQ(RunProgram({}), 255u);
    const std::string ending = "\nThe log " + sim::ProgramFolder() +
                               "/Tolvane0.log could not be written: " + c.reason +
                               "\nReturn_Code=255\n";
    const std::string out = sim::Output();
    ASSERT_GE(out.size(), ending.size()) << out;
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending);
    // Equal first and last positions mean the sentence appears once, since the ending check
    // already found it.
    EXPECT_EQ(out.find("could not be written"), out.rfind("could not be written")) << "said once";
    sim::ClearFaults();
  }
}

// Two failed replaces and then a written one: the run ends normally and never mentions the
// failures in its output.
TEST_F(MonitorTest, ARunWhoseLogWasWrittenSaysNothingOfIt) {
  // The save at 6 s fails twice and is then written.
  sim::Fail(sim::Op::MoveFile, 1, 2, ERROR_SHARING_VIOLATION);
  At(6600, [] { sim::PushKey(0x1B); });
  EXPECT_EQ(RunProgram({}), 0u);
  const std::string out = sim::Output();
  EXPECT_EQ(out.find("could not be written"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 15), "\nReturn_Code=0\n");
}

// A scan fills the table past 1001 records on the tick of a save that
// fails; Esc or a stop signal comes before its retry and ends it. The final
// save is written.
struct FullTableCase {
  // The case's name and how the stop comes.
  const char* name;
  void (*stop)();
};

const FullTableCase FullTableCases[] = {
    {"esc", [] { sim::PushKey(0x1B); }},
    {"stop_signal", [] { sim::RequestStop(); }},
};

// The first replace, of the save at 6 s, fails; the stop at 6100 comes before its retry. The final
// save's log and record replaces make 1 + 2 calls, and the table-full note and 255 still end the
// run.
TEST_F(MonitorTest, AStopDuringAFailingSaveStillEndsAFullTableWithItsNoteAnd255) {
  for (const FullTableCase& c : FullTableCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    actions.clear();
    FillTheTableAt(5500);  // the full table comes with the scan at 6 s
    sim::Fail(sim::Op::MoveFile, 1, 1, ERROR_SHARING_VIOLATION);
    At(6100, c.stop);
    EXPECT_EQ(RunProgram({}), 255u);
    ExpectTheTableFullStop();
    EXPECT_EQ(sim::CallCount(sim::Op::MoveFile), 1 + 2)
        << "the final save was written, with its record";
    EXPECT_EQ(sim::Output().find("could not be written"), std::string::npos);
  }
}

}  // namespace
