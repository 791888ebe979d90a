// The command line of the real binary: exact output and exit codes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "tests/support/real_process.h"
#include "tests/support/usage_text.h"

namespace {

// Every run prints this banner first, with the title line ended by CRLF and then a rule of 79 '='
// characters, so each expected output below begins with it.
const std::string Title = " Tolvane Utility, Rev: 1.0.0.3\r\n" + std::string(79, '=');
// Every refusal ends with the usage text followed by the result line with code 255.
const std::string Usage = std::string(UsageText) + "\nReturn_Code=255\n";

struct ProgramResult {
  std::string output;
  int code;
};

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = FolderWithProgram(); }
  void TearDown() override { RemoveTree(folder); }

  // Runs the copied program from the test folder with words after its path, writes any input to
  // its standard input, then reads all output before waiting, so a program filling its output pipe
  // can still finish rather than block the wait.
  ProgramResult Start(const std::vector<std::string>& words, const std::string& input) {
    std::vector<std::string> argv{folder + "/tolvane"};
    argv.insert(argv.end(), words.begin(), words.end());
    int in = -1, out = -1;
    pid_t pid = StartProgram(argv, &in, &out, folder);
    if (!input.empty()) {
      EXPECT_EQ(write(in, input.data(), input.size()), ssize_t(input.size()));
    }
    // Closed even when nothing was written, so the program meets end of file on standard input
    // instead of a pipe held open.
    close(in);
    std::string output = ReadAll(out);
    return {output, WaitExitCode(pid)};
  }

  std::string folder;
};

struct RefusalCase {
  std::vector<std::string> words;
  std::string message;
};

TEST_F(CommandLineTest, RefusalsPrintTheirMessageAndTheUsageAndEndWith255) {
  // The four help forms carry an empty message, so their output is only the title and the usage.
  const RefusalCase cases[] = {
      {{"/?"}, ""},
      {{"/h"}, ""},
      {{"/HELP"}, ""},
      {{"?"}, ""},
      {{"-ct"}, "check timer is empty!\n"},
      {{"-dt", "5", "-dn"}, "dump process number is empty!\n"},
      {{"-DT"}, "dump timer is empty!\n"},
      {{"-st", "30"}, "Unknown parameter: -st\n"},
      {{"/ct", "10"}, "Unknown parameter: /ct\n"},
      {{"-x", "/?"}, "Unknown parameter: -x\n"},
      {{"/?", "-x"}, "Unknown parameter: -x\n"},
      {{"notes.txt"}, "Unknown parameter: notes.txt\n"},
      {{"-ct", "10", "wörd"}, "Unknown parameter: wörd\n"},
      {{"-x", "-d"}, "Unknown parameter: -x\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const ProgramResult run = Start(c.words, "");
    EXPECT_EQ(run.output, Title + c.message + Usage);
    EXPECT_EQ(run.code, 255);
  }
  // The folder must still hold only the copied program.
  EXPECT_EQ(Shell("ls '" + folder + "'"), "tolvane\n") << "a refusal writes no log";
}

TEST_F(CommandLineTest, DebugRefusalWaitsForAKeyBeforeEnding) {
  std::vector<std::string> argv{folder + "/tolvane", "-d", "-x"};
  int in = -1, out = -1;
  pid_t pid = StartProgram(argv, &in, &out, folder);
  // Once the result line is out, the program has nothing left to do but
  // wait for the key: it must be found asleep in that wait, not ended.
  std::string output;
  // Each check drains whatever output is ready without blocking (a poll with zero timeout), so the
  // process state can be checked between reads; 'S' is a sleeping process.
  ASSERT_TRUE(WaitUntil([&] {
    char buffer[4096];
    pollfd ready{out, POLLIN, 0};
    if (poll(&ready, 1, 0) == 1) {
      const ssize_t n = read(out, buffer, sizeof(buffer));
      if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    }
    return output.find("\nReturn_Code=255\n") != std::string::npos && ProcessState(pid) == 'S';
  })) << output;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child has not ended, showing it is still alive after
  // the result line.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "still waiting for a key";
  ASSERT_EQ(write(in, "k", 1), 1);
  close(in);
  output += ReadAll(out);
  EXPECT_EQ(WaitExitCode(pid), 255);
  EXPECT_EQ(output, Title + "Unknown parameter: -x\n" + Usage);
}

TEST_F(CommandLineTest, ValidOptionsRunTheMonitorUntilEscOnStandardInput) {
  // Mixed-case options, a hex value "0x1e" and "7x" are all accepted here, since the run ends with
  // 0; the Esc byte on standard input ends the monitor.
  const ProgramResult run = Start({"-CT", "1", "-Dn", "0x1e", "-dt", "7x"}, "\x1b");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.output.rfind(Title, 0), 0u);
  ASSERT_GE(run.output.size(), 15u);
  // 15 is the length of "\nReturn_Code=0\n": two newlines around the 13 characters of the result.
  EXPECT_EQ(run.output.substr(run.output.size() - 15), "\nReturn_Code=0\n");
  const std::string log = ReadText(folder + "/Tolvane0.log");
  EXPECT_EQ(log.rfind(" Tolvane Utility, Rev: 1.0.0.3, Start: ", 0), 0u) << log;
  EXPECT_NE(log.find("/tolvane\r\n"), std::string::npos) << log;
}

TEST_F(CommandLineTest, DebugModeNamesTheExitCodeSourceAtStartUp) {
  // Esc stops the run; the second key ends the wait debug mode adds.
  const ProgramResult run = Start({"-d"}, "\x1bk");
  EXPECT_EQ(run.code, 0);
  // Any of the three named sources is accepted.
  EXPECT_TRUE(std::regex_search(
      run.output,
      std::regex("\nPlatformStartup\\(\\): exit codes from (pidfd info|process connector|no "
                 "source)\n")))
      << run.output;
}

}  // namespace
