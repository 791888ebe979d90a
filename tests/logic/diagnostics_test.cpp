// The debug-mode lines of the lookups, the scan and the save, byte for
// byte, for each failure that prints one; and that without debug mode the
// same failures print nothing.
#include <gtest/gtest.h>

#include <functional>

#include "control/settings.h"
#include "presentation/log_file.h"
#include "tests/logic/program_state.h"
#include "tracking/tree_scan.h"

namespace {

// A call that fails at its nth call from the moment the case starts.
struct Failure {
  sim::Op op;
  int nth;
  DWORD error;
};

struct DiagnosticCase {
  const char* name;
  std::vector<Failure> failures;
  std::function<int()> call;  // the routine under test, with its result
  int result;
  const char* output;  // in debug mode
};

// The program's parent 50 with the program (100) and a worker (200) below
// it, the worker with one child (300).
void StageTree() {
  sim::AddProcess(50, 1, "cmd.exe", "C:\\Windows\\System32\\cmd.exe");
  sim::SetSelf(100, 50);
  sim::AddProcess(200, 50, "worker.exe", "C:\\jobs\\worker.exe");
  sim::AddProcess(300, 200, "child.exe", "C:\\jobs\\child.exe");
}

int ModuleName() {
  WCHAR path[MAX_PATH] = u"untouched";
  const int result = GetModuleName(path, 200);
  EXPECT_EQ(Narrow(path), result ? "C:\\jobs\\worker.exe" : "untouched");
  return result;
}

int ChildCount() {
  DWORD count = 99;
  const int result = GetSubProcessNo(200, &count);
  EXPECT_EQ(count, result ? 1u : 0u);
  return result;
}

int Parent() { return GetParentProcessID(200) == 50 ? 1 : 0; }

int Scan() { return GetProcessList(50); }

const DiagnosticCase Lookups[] = {
    {"module_snapshot",
     {{sim::Op::ModuleSnapshot, 1, ERROR_ACCESS_DENIED}},
     ModuleName,
     0,
     "\nGetModuleName(): CreateToolhelp32Snapshot fail!\n"},
    {"module_first",
     {{sim::Op::Module32First, 1, ERROR_NO_MORE_FILES}},
     ModuleName,
     0,
     "\nGetModuleName(): Module32First fail!\n"},
    {"child_count_snapshot",
     {{sim::Op::ProcessSnapshot, 1, ERROR_NOT_ENOUGH_MEMORY}},
     ChildCount,
     0,
     "\nGetSubProcessNo(): CreateToolhelp32Snapshot fail!\n"},
    {"child_count_first",
     {{sim::Op::Process32First, 1, ERROR_NO_MORE_FILES}},
     ChildCount,
     0,
     "\nGetSubProcessNo(): Process32First fail!\n"},
    {"parent_snapshot",
     {{sim::Op::ProcessSnapshot, 1, ERROR_NOT_ENOUGH_MEMORY}},
     Parent,
     0,
     "\nGetParentProcessID(): CreateToolhelp32Snapshot fail!\n"},
    {"parent_first",
     {{sim::Op::Process32First, 1, ERROR_NO_MORE_FILES}},
     Parent,
     0,
     "\nGetParentProcessID(): Process32First fail!\n"},
};

// Inside a walk the nth call counts the calls the walk makes, in its order.
// The walk reads the tree from one process snapshot, the first, and counts
// each process's children from it, so no child count of its own can fail
// and no "GetSubProcessNo fail" line can arise in a walk.
const DiagnosticCase Walk[] = {
    {"level_snapshot",
     {{sim::Op::ProcessSnapshot, 1, ERROR_NOT_ENOUGH_MEMORY}},
     Scan,
     0,
     "\nGetParentList(): CreateToolhelp32Snapshot fail!\n"},
    {"level_first",
     {{sim::Op::Process32First, 1, ERROR_NO_MORE_FILES}},
     Scan,
     0,
     "\nGetProcessList(): Process32First fail!\n"},
    {"open_process",
     {{sim::Op::OpenProcess, 1, ERROR_ACCESS_DENIED}},
     Scan,
     1,
     "\nGetProcessList(): OpenProcess fail!\n"},
    {"module_first_in_the_walk",
     {{sim::Op::Module32First, 1, ERROR_NO_MORE_FILES}},
     Scan,
     1,
     "\nGetModuleName(): Module32First fail!\n"},
};

class Diagnostics : public ::testing::TestWithParam<DiagnosticCase> {
 protected:
  void SetUp() override {
    ResetProgramState();
    StageTree();
  }
  void TearDown() override {
    EXPECT_EQ(sim::OpenHandleCount("snapshot"), 0) << "every snapshot closed";
  }
  int Run(bool debug) {
    blDebug = debug ? TRUE : FALSE;
    for (const Failure& failure : GetParam().failures)
      sim::Fail(failure.op, failure.nth, 1, failure.error);
    return GetParam().call();
  }
};

TEST_P(Diagnostics, DebugModePrintsTheExactLine) {
  EXPECT_EQ(Run(true), GetParam().result);
  EXPECT_EQ(sim::Output(), GetParam().output);
}

TEST_P(Diagnostics, WithoutDebugModeNothingIsPrinted) {
  EXPECT_EQ(Run(false), GetParam().result);
  EXPECT_EQ(sim::Output(), "");
}

std::string CaseName(const ::testing::TestParamInfo<DiagnosticCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Lookups, Diagnostics, ::testing::ValuesIn(Lookups), CaseName);
INSTANTIATE_TEST_SUITE_P(Walk, Diagnostics, ::testing::ValuesIn(Walk), CaseName);

// The save's lines, each after the note printError prints in debug mode.
struct SaveCase {
  const char* name;
  sim::Op op;
  DWORD error;
  const char* output;
};

const SaveCase SaveCases[] = {
    {"create", sim::Op::CreateFile, 5,
     "\n printError() WARNING: blFileSave(): Create file failed with error 5 (Access is denied) \n"
     "blFileSave(): Create file fail!!\n"},
    {"write", sim::Op::WriteFile, 112,
     "\n printError() WARNING: blFileSave(): Write file failed with error 112 (There is not "
     "enough space on the disk) \n"
     "blFileSave(): Write file fail!\n"},
    {"short_write", sim::Op::ShortWrite, 0,
     "\n printError() WARNING: blFileSave(): Write file failed with error 112 (There is not "
     "enough space on the disk) \n"
     "blFileSave(): Write file with wrong file size!!\n"},
};

class SaveDiagnostics : public ::testing::TestWithParam<SaveCase> {
 protected:
  void SetUp() override {
    ResetProgramState();
    DataArray[0] = MakeRecord(50, 100, "C:\\t\\Tolvane.exe");
    RecordCount = 1;
    GetLogFileName();
  }
  void TearDown() override {
    EXPECT_EQ(sim::OpenHandleCount("file"), 0);
    EXPECT_EQ(sim::LiveHeapBlocks(), 0);
  }
};

TEST_P(SaveDiagnostics, DebugModePrintsTheNoteAndTheFailedStep) {
  blDebug = TRUE;
  sim::Fail(GetParam().op, 1, 1, GetParam().error);
  EXPECT_EQ(blFileSave(), SaveRetry);
  EXPECT_EQ(sim::Output(), GetParam().output);

  // The next save carries the note, and says so with its "&s" as it stands:
  // the note itself is not printed.
  sim::ClearOutput();
  EXPECT_EQ(blFileSave(), SaveWritten);
  EXPECT_EQ(sim::Output(), "blFileSave(): szErrMsg=&s\n");
}

TEST_P(SaveDiagnostics, WithoutDebugModeNothingIsPrinted) {
  sim::Fail(GetParam().op, 1, 1, GetParam().error);
  EXPECT_EQ(blFileSave(), SaveRetry);
  EXPECT_EQ(blFileSave(), SaveWritten);
  EXPECT_EQ(sim::Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Steps, SaveDiagnostics, ::testing::ValuesIn(SaveCases),
                         [](const ::testing::TestParamInfo<SaveCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
