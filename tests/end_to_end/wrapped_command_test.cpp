// tolvane -- COMMAND on real processes: the command is Tolvane's child and
// has its terminal, its tree is recorded, and Tolvane ends with it and with
// its exit code.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>

#include "tests/support/log_pattern.h"
#include "tests/support/real_process.h"

namespace {

class WrappedCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = FolderWithProgram(); }
  void TearDown() override { RemoveTree(folder); }

  // Runs tolvane with the words, its input and output pipes, and returns
  // its exit code; what it printed goes to output.
  int Run(const std::vector<std::string>& words, std::string* output) {
    std::vector<std::string> argv{folder + "/tolvane"};
    argv.insert(argv.end(), words.begin(), words.end());
    return RunProgram(argv, folder, output);
  }

  // The log's record lines: path and exit code.
  std::vector<std::pair<std::string, unsigned>> Records() {
    std::vector<std::pair<std::string, unsigned>> records;
    const std::string log = ReadText(folder + "/Tolvane0.log");
    const std::regex record(LogRecordPattern);
    std::size_t start = log.find("\r\n");
    while (start != std::string::npos) {
      const std::size_t end = log.find("\r\n", start + 2);
      if (end == std::string::npos) break;
      const std::string line = log.substr(start + 2, end - start - 2);
      std::smatch match;
      if (std::regex_match(line, match, record))
        records.emplace_back(match[RecordFilePathName],
                             std::stoul(match[RecordExitCode], nullptr, 16));
      start = end;
    }
    return records;
  }

  std::string folder;
};

TEST_F(WrappedCommandTest, EndsWithTheCommandsCodeAfterNamingFailuresAndTheLog) {
  std::string output;
  // The forks come after the first scan: a scan that met one before its exec
  // would record it under the shell too, ending with the code of the program
  // it went on to run.
  EXPECT_EQ(
      Run({"--", "sh", "-c", "sleep 0.3; sleep 1.5 & sh -c 'sleep 1.5; exit 7' & wait; exit 3"},
          &output),
      3);
  const std::regex summary(
      "\nsh ended with code 3\\. Processes recorded: ([0-9]+), failed: 2, still running: 0"
      "\n  exit 3  /[^\n]*"
      "\n  exit 7  /[^\n]*"
      "\nLog file: " +
      folder + "/Tolvane0\\.log\nReport: tolvane-report -o run\\.html \"" + folder +
      "/Tolvane0\\.log\"\nReturn_Code=3\n$");
  EXPECT_TRUE(std::regex_search(output, summary)) << output;
  EXPECT_EQ(output.find(" No | Parent"), std::string::npos) << "no table while the command runs";
  const auto records = Records();
  ASSERT_GE(records.size(), 3u) << ReadText(folder + "/Tolvane0.log");
  EXPECT_EQ(records[0].second, 3u) << records[0].first;
}

TEST_F(WrappedCommandTest, TheCommandStartsInTheFolderTolvaneWasStartedIn) {
  const std::string work = MakeScratchFolder();
  std::vector<std::string> argv{folder + "/tolvane", "--", "sh", "-c", "pwd > here.txt"};
  int input = -1, screen = -1;
  const pid_t tolvane = StartProgram(argv, &input, &screen, work);
  ASSERT_GT(tolvane, 0);
  close(input);
  ReadAll(screen);
  EXPECT_EQ(WaitExitCode(tolvane), 0);
  EXPECT_EQ(ReadText(work + "/here.txt"), work + "\n");
  EXPECT_FALSE(ReadText(folder + "/Tolvane0.log").empty()) << "the log beside the program";
  RemoveTree(work);
}

TEST_F(WrappedCommandTest, TheCommandGetsItsWordsByteForByte) {
  std::string output;
  EXPECT_EQ(
      Run({"--", "sh", "-c", "printf %s \"$1\" > word.bin", "sh", "caf\xe9 \xff\xfe"}, &output), 0)
      << output;
  EXPECT_EQ(ReadText(folder + "/word.bin"), "caf\xe9 \xff\xfe")
      << "not valid UTF-8, passed on as is";
}

TEST_F(WrappedCommandTest, AStopSignalToTolvaneReachesTheCommand) {
  std::vector<std::string> argv{folder + "/tolvane", "--", "sleep", "30"};
  int input = -1, screen = -1;
  const pid_t tolvane = StartProgram(argv, &input, &screen, folder);
  ASSERT_GT(tolvane, 0);
  ASSERT_TRUE(
      WaitUntil([&] { return Shell("pgrep -P " + std::to_string(tolvane) + " -x sleep") != ""; }));
  kill(tolvane, SIGTERM);
  close(input);
  const std::string output = ReadAll(screen);
  EXPECT_EQ(WaitExitCode(tolvane), 143) << output;
  EXPECT_NE(output.find("\nsleep ended with code 143."), std::string::npos) << output;
}

TEST_F(WrappedCommandTest, ACommandThatCannotBeFoundIsSaidWithTheUsageAnd255) {
  std::string output;
  EXPECT_EQ(Run({"--", "no-such-command-here"}, &output), 255);
  EXPECT_NE(output.find("Cannot start the command no-such-command-here: error 2 (The system "
                        "cannot find the file specified)\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Return Code : OK(0), ERROR(255)"), std::string::npos);
  EXPECT_FALSE(Shell("ls '" + folder + "'").find("Tolvane0.log") != std::string::npos)
      << "no empty log left behind";
}

// Under -ev (root) a build's every process is recorded, however short, and
// make's code for a failing rule is Tolvane's.
TEST_F(WrappedCommandTest, UnderEventsEveryStepOfABuildIsRecorded) {
  if (geteuid() != 0) GTEST_SKIP() << "the process connector needs root";
  WriteText(folder + "/Makefile",
            "all: a b c\na:\n\t@/bin/true\nb:\n\t@sh -c 'exit 0'\nc: a b\n\t@sh -c 'exit 5'\n");
  std::string output;
  EXPECT_EQ(Run({"-ev", "--", "make", "-j2", "-C", folder}, &output), 2) << output;
  const auto records = Records();
  int truths = 0, fives = 0;
  for (const auto& [path, code] : records) {
    if (path.find("true") != std::string::npos && code == 0) ++truths;
    if (code == 5) ++fives;
  }
  EXPECT_EQ(truths, 1) << ReadText(folder + "/Tolvane0.log");
  EXPECT_EQ(fives, 1) << ReadText(folder + "/Tolvane0.log");
  EXPECT_EQ(records.front().second, 2u) << "make itself";
}

}  // namespace
