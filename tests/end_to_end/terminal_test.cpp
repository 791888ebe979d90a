// The program in a real terminal (tmux): the live view, paging keys, Esc,
// stop signals, the log it leaves and the terminal mode it restores.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/end_to_end/terminal.h"
#include "tests/support/log_pattern.h"
#include "tests/support/real_process.h"

namespace {

// A shell script that notes the terminal mode, starts two workers and then
// Tolvane beside them, and notes Tolvane's exit code and the mode after. The
// workers run until the test lets them end; Tolvane starts once both run as
// workers, so that its first scan meets them under their own names.
const char* const Script =
    "stty -g > stty-before.txt\n"
    "if [ \"$1\" = workers ]; then\n"
    "  ./tolvane_worker hold first 2 &\n"
    "  ./tolvane_worker hold second 7 &\n"
    "  while [ ! -e first.ready ] || [ ! -e second.ready ]; do sleep 0.05; done\n"
    "fi\n"
    "shift\n"
    "\"$PWD/tolvane\" \"$@\"\n"
    "echo $? > rc.txt\n"
    "stty -g > stty-after.txt\n"
    "sleep 60\n";

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    folder = FolderWithProgram();
    Shell("cp '" TOLVANE_WORKER "' '" + folder + "/'");
    WriteText(folder + "/run.sh", Script);
  }
  void TearDown() override {
    if (!terminal.session.empty()) CloseTerminal(terminal);
    if (!folder.empty()) RemoveTree(folder);
  }

  void Open(const std::string& arguments) {
    terminal = OpenTerminal("bash run.sh " + arguments, folder);
  }
  bool ScreenShows(const std::string& text) {
    return WaitUntil([&] { return Screen(terminal).find(text) != std::string::npos; });
  }
  bool ScreenShows(const std::regex& pattern) {
    return WaitUntil([&] { return std::regex_search(Screen(terminal), pattern); });
  }
  std::string ExitCode() {
    WaitUntil([&] { return !ReadText(folder + "/rc.txt").empty(); });
    return ReadText(folder + "/rc.txt");
  }
  void ExpectTerminalRestored() {
    WaitUntil([&] { return !ReadText(folder + "/stty-after.txt").empty(); });
    EXPECT_EQ(ReadText(folder + "/stty-after.txt"), ReadText(folder + "/stty-before.txt"));
  }
  std::string Log() { return ReadText(folder + "/Tolvane0.log"); }
  void LetWorkerEnd(const std::string& name) { WriteText(folder + "/" + name + ".go", ""); }

  std::string folder;
  Terminal terminal;
};

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) lines.push_back(line);
  return lines;
}

TEST_F(TerminalTest, LiveViewPagesAndStopsOnEscWithACompleteLog) {
  // The workers' lives are measured here: each started after `opened` and
  // was running when the first screen showed it.
  const Clock::time_point opened = Clock::now();
  Open("workers -dn 2 -dt 1");
  ASSERT_TRUE(ScreenShows("Total recorded processes=3")) << Screen(terminal);
  const Clock::time_point seenRunning = Clock::now();
  const std::vector<std::string> screen = Lines(Screen(terminal));
  ASSERT_GE(screen.size(), 7u);
  EXPECT_EQ(screen[0], " Tolvane Utility, Rev: 1.0.0.3");
  EXPECT_EQ(screen[1], std::string(79, '='));
  EXPECT_EQ(screen[2], " No | Parent | Own ID | Handle | SN | Exit_C |    FileName");
  EXPECT_EQ(screen[3], std::string(79, '-'));
  const std::regex workerRow(
      R"(^\*[12]   [0-9A-F]{8} [0-9A-F]{8} [0-9A-F]{8} 0    00000000 .*tolvane_worker$)");
  EXPECT_TRUE(std::regex_match(screen[4], workerRow)) << screen[4];
  EXPECT_TRUE(std::regex_match(screen[5], workerRow)) << screen[5];
  EXPECT_EQ(screen[6], "Total recorded processes=3");

  SendKeys(terminal, "Tab");
  EXPECT_TRUE(ScreenShows(std::regex(R"(\n\*3   .*/tolvane\n)"))) << Screen(terminal);
  SendKeys(terminal, "PPage");
  EXPECT_TRUE(ScreenShows(std::regex(R"(\n.1   [^\n]*\n.2   )"))) << Screen(terminal);
  SendKeys(terminal, "NPage");
  EXPECT_TRUE(ScreenShows(std::regex(R"(\n\*3   )"))) << Screen(terminal);
  SendKeys(terminal, "PPage");
  // The workers end when let go, at least 2 s and 4 s after they were seen
  // running; the next redraws show their codes without the marker.
  const auto letGoAfter = [&](double seconds) {
    std::this_thread::sleep_until(seenRunning + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(seconds)));
  };
  letGoAfter(2.2);
  LetWorkerEnd("first");
  letGoAfter(4.2);
  LetWorkerEnd("second");
  EXPECT_TRUE(
      ScreenShows(std::regex(R"( [12]   [^\n]* 00000002 [^\n]*\n [12]   [^\n]* 00000007 )")))
      << Screen(terminal);
  const Clock::time_point seenEnded = Clock::now();

  SendKeys(terminal, "Escape");
  EXPECT_EQ(ExitCode(), "0\n");
  ExpectTerminalRestored();

  const std::string log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\0');
  const std::vector<std::string> lines = Lines(log.substr(0, log.size() - 1));
  ASSERT_EQ(lines.size(), 4u) << log;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string(LogHeaderPattern) + "\r")))
      << lines[0];
  // The records in the order met: the two workers (in either order), then
  // the program itself, still running when it saves.
  const std::regex record(std::string(LogRecordPattern) + "\r");
  std::smatch fields[3];
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(std::regex_match(lines[i + 1], fields[i], record)) << lines[i + 1];
  const bool firstEndedFirst = fields[0][RecordExitCode] == "00000002";
  const std::smatch& worker2 = fields[firstEndedFirst ? 0 : 1];
  const std::smatch& worker7 = fields[firstEndedFirst ? 1 : 0];
  const std::smatch& self = fields[2];
  EXPECT_EQ(worker2[RecordExitCode], "00000002");
  EXPECT_EQ(worker7[RecordExitCode], "00000007");
  for (const std::smatch* worker : {&worker2, &worker7}) {
    EXPECT_EQ((*worker)[RecordValid], "Yes");
    EXPECT_EQ((*worker)[RecordLostClose], "No");
    EXPECT_EQ((*worker)[RecordHandleState], "Close");
    EXPECT_EQ((*worker)[RecordSubProcessNo], "0");
    EXPECT_EQ((*worker)[RecordEndExitCode], "");
    EXPECT_EQ((*worker)[RecordFilePathName], folder + "/tolvane_worker");
  }
  EXPECT_EQ(self[RecordNo], "3");
  EXPECT_EQ(self[RecordHandleState], "Open");
  EXPECT_EQ(self[RecordExitCode], "00000000");
  EXPECT_EQ(self[RecordUseSeconds], "") << "TakeTime=unknown while it runs";
  EXPECT_EQ(self[RecordFilePathName], folder + "/tolvane");

  // Each worker's run time lies between what this test let it live and
  // what it could have lived at most; the process times tick in 10 ms.
  const double slack = 0.05;
  const long longest = static_cast<long>(SecondsBetween(opened, seenEnded) + slack);
  const auto useSeconds = [](const std::smatch& line) {
    return std::stol(line[RecordUseMinutes].str()) * 60 + std::stol(line[RecordUseSeconds].str());
  };
  ASSERT_TRUE(worker2[RecordUseSeconds].matched && worker7[RecordUseSeconds].matched);
  EXPECT_GE(useSeconds(worker2), static_cast<long>(2.2 - slack));
  EXPECT_LE(useSeconds(worker2), longest);
  EXPECT_GE(useSeconds(worker7), static_cast<long>(4.2 - slack));
  EXPECT_LE(useSeconds(worker7), longest);
}

TEST_F(TerminalTest, StopSignalsSaveTheLogAndRestoreTheTerminal) {
  const char* signals[] = {"INT", "TERM", "HUP"};
  for (const char* signal : signals) {
    SCOPED_TRACE(signal);
    TearDown();
    SetUp();
    Open("none -ct 3600");
    ASSERT_TRUE(ScreenShows(" No | Parent |")) << Screen(terminal);
    if (std::string(signal) == "INT")
      SendKeys(terminal, "C-c");
    else
      Shell(std::string("pkill -") + signal + " -f '^" + folder + "/tolvane( |$)'");
    EXPECT_EQ(ExitCode(), "0\n");
    ExpectTerminalRestored();
    EXPECT_NE(Log().find("FilePathName=" + folder + "/tolvane\r\n"), std::string::npos) << Log();
  }
}

TEST_F(TerminalTest, UsageErrorRestoresTheTerminal) {
  Open("none -x");
  EXPECT_EQ(ExitCode(), "255\n");
  ExpectTerminalRestored();
}

}  // namespace
