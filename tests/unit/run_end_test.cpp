// How a run ends when its log cannot be written: the reason is printed
// before the result, and a stop that ends a failing save's retries still
// meets the table-full stop.
#include <gtest/gtest.h>

#include "presentation/log_file.h"
#include "tests/unit/program_state.h"

namespace {

constexpr std::uint64_t Ms = 10000;  // 100-ns units

class RunEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    sim::AddProcess(50, 1, "cmd.exe", "C:\\Windows\\System32\\cmd.exe");
    sim::SetSelf(100, 50);
    sim::AddProcess(200, 50, "worker.exe", "C:\\jobs\\worker.exe");
    start = sim::Clock();
    actions.clear();
    sim::SetSleepLimit(20000);
    sim::OnSleep([this] {
      for (auto& [at, action] : actions)
        if (action && sim::Clock() - start >= at * Ms) {
          auto run = std::move(action);
          action = nullptr;
          run();
        }
    });
  }
  void TearDown() override {
    sim::OnSleep(nullptr);
    EXPECT_TRUE(sim::WaitForThreadsIdle());
    EXPECT_EQ(sim::HandleMisuseCount(), 0);
    EXPECT_EQ(sim::OpenHandleCount("file"), 0);
    EXPECT_EQ(sim::LiveHeapBlocks(), 0);
  }

  void At(std::uint64_t ms, std::function<void()> action) {
    actions.emplace_back(ms, std::move(action));
  }
  std::string Log() { return sim::ReadFileBytes(sim::ProgramFolder() + "/Tolvane0.log"); }

  std::uint64_t start = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> actions;
};

struct UnwrittenCase {
  const char* name;
  sim::Op failing;
  DWORD error;
  std::uint64_t stopAt;  // ms after start; 0: Esc is pending from the start
  bool bySignal;
  const char* reason;
};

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

TEST_F(RunEndTest, ALogThatCouldNotBeWrittenIsNamedWithItsReasonBeforeTheResult) {
  for (const UnwrittenCase& c : UnwrittenCases) {
    SCOPED_TRACE(c.name);
    SetUp();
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
    EXPECT_EQ(out.find("could not be written"), out.rfind("could not be written")) << "said once";
    sim::ClearFaults();
  }
}

TEST_F(RunEndTest, ARunWhoseLogWasWrittenSaysNothingOfIt) {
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
  const char* name;
  void (*stop)();
};

const FullTableCase FullTableCases[] = {
    {"esc", [] { sim::PushKey(0x1B); }},
    {"stop_signal", [] { sim::RequestStop(); }},
};

TEST_F(RunEndTest, AStopDuringAFailingSaveStillEndsAFullTableWithItsNoteAnd255) {
  for (const FullTableCase& c : FullTableCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (DWORD pid = 1000; pid < 1901; ++pid) sim::AddProcess(pid, 50, "many.exe", "");
    // 903 records until the scan at 6 s, 1002 after it.
    At(5500, [] {
      for (DWORD pid = 2000; pid < 2099; ++pid) sim::AddProcess(pid, 50, "more.exe", "");
    });
    sim::Fail(sim::Op::MoveFile, 1, 1, ERROR_SHARING_VIOLATION);
    At(6100, c.stop);
    EXPECT_EQ(RunProgram({}), 255u);
    EXPECT_EQ(RecordCount, 1002u);
    EXPECT_EQ(sim::MessageBoxes(), std::vector<std::string>{"Data array is out of memory!!"});
    const std::string log = Log();
    ASSERT_GE(log.size(), 32u);
    EXPECT_EQ(log.substr(log.size() - 31), std::string("Data array is out of memory!!\n") + '\0');
    EXPECT_EQ(sim::CallCount(sim::Op::MoveFile), 2) << "the final save was written";
    EXPECT_EQ(sim::Output().find("could not be written"), std::string::npos);
  }
}

}  // namespace
