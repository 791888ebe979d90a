// Runs that share a folder: each one's log name is reserved the moment it
// is chosen, and a save's temporary file belongs to its own run, so that no
// run writes over another's log or its save in progress.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <memory>

#include "presentation/log_file.h"
#include "tests/logic/program_state.h"

namespace {

class LogReservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    folder = sim::ProgramFolder();
    DataArray[0] = MakeRecord(0x32, 0x64, "C:\\t\\Tolvane.exe");
    RecordCount = 1;
  }
  void TearDown() override {
    sim::OnCreateFile(nullptr);
    EXPECT_EQ(sim::OpenHandleCount("file"), 0);
    EXPECT_EQ(sim::LiveHeapBlocks(), 0);
    EXPECT_EQ(sim::HandleMisuseCount(), 0);
  }

  std::string Path(const std::string& name) const { return folder + "/" + name; }
  std::string Read(const std::string& name) const { return sim::ReadFileBytes(Path(name)); }
  // The temporary files left in the folder.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename().string());
    return names;
  }

  std::string folder;
};

TEST_F(LogReservationTest, ANameIsTakenTheMomentItIsChosen) {
  GetLogFileName();
  EXPECT_EQ(Narrow(szLogFileName), "Tolvane0.log");
  EXPECT_TRUE(sim::FileExists(Path("Tolvane0.log"))) << "reserved before the first save";
  EXPECT_EQ(Read("Tolvane0.log"), "");

  // A second run in the same folder, before the first one has saved.
  GetLogFileName();
  EXPECT_EQ(Narrow(szLogFileName), "Tolvane1.log");
  ASSERT_EQ(blFileSave(), SaveWritten);
  EXPECT_EQ(Read("Tolvane0.log"), "") << "the first run's log is not touched";
  EXPECT_NE(Read("Tolvane1.log").find("FilePathName=C:\\t\\Tolvane.exe\r\n"), std::string::npos);
}

struct TakenName {
  const char* name;
  void (*stage)(const std::string& log);
};

// Another run's log appears between the test for the name and its
// creation, or exists but is held open without sharing, so that the test
// for the name cannot open it: either way the name is passed over.
const TakenName TakenNames[] = {
    {"created_by_another_run_in_between",
     [](const std::string& log) {
       // The first opening of the name tests it; the other run creates the
       // file just before the second.
       auto openings = std::make_shared<int>(0);
       sim::OnCreateFile([log, openings](const std::string& path) {
         if (path == log && ++*openings == 2) std::ofstream(log) << "other run";
       });
     }},
    {"held_open_by_another_program",
     [](const std::string& log) {
       std::ofstream(log) << "other run";
       sim::LockFile(log, true);
     }},
};

TEST_F(LogReservationTest, ANameTakenMeanwhileIsPassedOver) {
  for (const TakenName& taken : TakenNames) {
    SCOPED_TRACE(taken.name);
    SetUp();
    taken.stage(Path("Tolvane0.log"));
    GetLogFileName();
    sim::OnCreateFile(nullptr);
    sim::LockFile(Path("Tolvane0.log"), false);
    EXPECT_EQ(Narrow(szLogFileName), "Tolvane1.log");
    ASSERT_EQ(blFileSave(), SaveWritten);
    EXPECT_EQ(Read("Tolvane0.log"), "other run");
    EXPECT_NE(Read("Tolvane1.log").find("FilePathName=C:\\t\\Tolvane.exe\r\n"), std::string::npos);
  }
}

TEST_F(LogReservationTest, AFolderThatRefusesTheReservationKeepsTheFirstFreeName) {
  sim::Fail(sim::Op::CreateFile, 2, 1, ERROR_ACCESS_DENIED);
  GetLogFileName();
  EXPECT_EQ(Narrow(szLogFileName), "Tolvane0.log") << "the saves say why it cannot be written";
  EXPECT_EQ(sim::CallCount(sim::Op::CreateFile), 2);
}

TEST_F(LogReservationTest, ASaveLeavesAnotherRunsTemporaryAlone) {
  GetLogFileName();
  // Another run with the same log name (one older than reservations) is
  // writing its save; its temporary is open without sharing.
  std::ofstream(Path("Tolvane0.log.tmp")) << "another run's save";
  sim::LockFile(Path("Tolvane0.log.tmp"), true);
  ASSERT_EQ(blFileSave(), SaveWritten);
  sim::LockFile(Path("Tolvane0.log.tmp"), false);
  EXPECT_EQ(Read("Tolvane0.log.tmp"), "another run's save");
  EXPECT_EQ(Temporaries(), std::vector<std::string>{"Tolvane0.log.tmp"});
  EXPECT_NE(Read("Tolvane0.log").find("FilePathName=C:\\t\\Tolvane.exe\r\n"), std::string::npos);
}

TEST_F(LogReservationTest, AFailedStepLeavesNoTemporaryOfTheRunBehind) {
  GetLogFileName();
  const sim::Op steps[] = {sim::Op::WriteFile, sim::Op::ShortWrite, sim::Op::FlushFileBuffers,
                           sim::Op::MoveFile};
  for (sim::Op step : steps) {
    sim::Fail(step, 1, 1, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(blFileSave(), SaveRetry);
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
  }
  ASSERT_EQ(blFileSave(), SaveWritten);
  EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

}  // namespace
