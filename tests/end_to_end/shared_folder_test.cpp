// Runs of the real binary started together from one folder: each one takes
// a log of its own there, and each log holds that run's records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include "tests/support/real_process.h"

namespace {

struct StartedRun {
  pid_t shell = -1;
  int keys = -1;
  std::string screen;  // the file its output goes to
};

std::string Hex(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(pid));
  return text;
}

// Each run has a shell of its own for a parent, so that the tree it
// watches is that shell's: the run alone. Its log then holds one record,
// the run's own, with that shell as the parent.
class SharedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = FolderWithProgram(); }
  void TearDown() override {
    StopAll();
    RemoveTree(folder);
  }

  void StartTogether(int count) {
    runs.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      StartedRun& run = runs[static_cast<std::size_t>(i)];
      run.screen = folder + "/screen" + std::to_string(i) + ".txt";
      run.shell = StartProgram(
          {"/bin/sh", "-c", "\"$0\" > \"$1\"; exit $?", folder + "/tolvane", run.screen}, &run.keys,
          nullptr, folder);
      ASSERT_GT(run.shell, 0);
    }
  }
  // Esc on every run's input; each ends at its next scan.
  void StopAll() {
    for (StartedRun& run : runs) {
      if (run.keys < 0) continue;
      EXPECT_EQ(write(run.keys, "\x1b", 1), 1);
      close(run.keys);
      run.keys = -1;
    }
    for (StartedRun& run : runs) {
      if (run.shell > 0) {
        EXPECT_EQ(WaitExitCode(run.shell), 0);
      }
      run.shell = -1;
    }
  }
  void CheckTheirLogs();

  std::string folder;
  std::vector<StartedRun> runs;
};

void SharedFolderTest::CheckTheirLogs() {
  // A run has chosen its log's name before it draws its first table; the
  // first save comes seconds later, at Esc.
  for (const StartedRun& run : runs)
    ASSERT_TRUE(
        WaitUntil([&] { return ReadText(run.screen).find(" No | Parent |") != std::string::npos; },
                  std::chrono::seconds(60)))
        << run.screen;
  std::set<std::string> shells;
  for (const StartedRun& run : runs) shells.insert(Hex(run.shell));
  StopAll();

  const std::regex self(
      "No:1   , Valid=Yes, LostClose=No , Handle=Open , ParentID=([0-9A-F]{8}), "
      "ProcessID=[0-9A-F]{8}, .*, FilePathName=" +
      folder + "/tolvane\r\n");
  std::set<std::string> parentsLogged;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string name = "Tolvane" + std::to_string(i) + ".log";
    const std::string log = ReadText(folder + "/" + name);
    SCOPED_TRACE(name + ":\n" + log);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\0');
    EXPECT_EQ(log.rfind(" Tolvane Utility, Rev: 1.0.0.3, Start: ", 0), 0u);
    const std::size_t lines = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    EXPECT_EQ(lines, 2u) << "the header and the run's own record";
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, self));
    EXPECT_EQ(shells.count(match[1]), 1u) << "a parent that is none of the runs' shells";
    EXPECT_TRUE(parentsLogged.insert(match[1]).second) << "a second log of the same run";
    // Its record beside it, under the same number, of the same run.
    const std::string record = ReadText(folder + "/Tolvane" + std::to_string(i) + ".jsonl");
    EXPECT_NE(record.find("\"ppid\":" + std::to_string(std::stoul(match[1], nullptr, 16)) +
                          ",\"name\":\"tolvane\""),
              std::string::npos)
        << record;
  }
  EXPECT_EQ(parentsLogged, shells) << "a run's records are missing";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "tolvane" || name.rfind("screen", 0) == 0 ||
                std::regex_match(name, std::regex(R"(Tolvane\d+\.(log|jsonl))")))
        << "left in the folder: " << name;
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/Tolvane" + std::to_string(runs.size()) + ".log"));
}

TEST_F(SharedFolderTest, TwoRunsStartedTogetherEachKeepALogOfTheirOwn) {
  StartTogether(2);
  CheckTheirLogs();
}

TEST_F(SharedFolderTest, TenRunsStartedTogetherEachKeepALogOfTheirOwn) {
  StartTogether(10);
  CheckTheirLogs();
}

}  // namespace
