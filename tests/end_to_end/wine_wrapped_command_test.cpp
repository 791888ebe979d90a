// Tolvane.exe -ev -- steps.bat under Wine: a batch file of twenty brief
// steps, one failing with 7, run by Tolvane as its child through the
// command interpreter, every step recorded with its command line, and the
// batch's code passed on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <regex>

#include "tests/end_to_end/wine_checks.h"
#include "tests/end_to_end/wine_fixture.h"
#include "tests/support/log_pattern.h"
#include "tests/support/real_process.h"

namespace {

using WineWrappedCommand = WineRun;

constexpr int Steps = 20;
constexpr int FailingStep = 12;

TEST_P(WineWrappedCommand, RecordsEveryStepOfABatchFileAndEndsWithItsCode) {
  std::string batch = "@echo off\r\n";
  for (int step = 0; step < Steps; ++step) {
    const int code = step == FailingStep ? 7 : 30 + step;
    batch += "tolvane_worker.exe brief 10 " + std::to_string(code) + "\r\n";
    if (step == FailingStep) batch += "set failed=%errorlevel%\r\n";
  }
  batch += "exit /b %failed%\r\n";
  WriteText(folder + "/steps.bat", batch);

  // The terminal's command is in the driver's double quotes: $? is escaped
  // for the shell that opens it.
  terminal = OpenTerminal("'" + build.wine + "' Tolvane.exe -ev -- steps.bat; echo \\$? > rc.txt",
                          folder, TerminalSize{}, true);
  const std::string exitCodeFile = folder + "/rc.txt";
  ASSERT_TRUE(WaitUntil([&] { return access(exitCodeFile.c_str(), F_OK) == 0; },
                        std::chrono::seconds(FirstPatienceSeconds)))
      << ScreenAndScrollback(terminal);
  EXPECT_EQ(ReadText(exitCodeFile), "7\n") << ScreenAndScrollback(terminal);
  EXPECT_NE(ScreenAndScrollback(terminal).find("Return_Code=7"), std::string::npos)
      << ScreenAndScrollback(terminal);

  // Every step, by its unique exit code, below the batch's interpreter.
  const std::string log = ReadText(folder + "/Tolvane0.log");
  const std::regex record(LogRecordPattern);
  std::map<unsigned, int> stepsByCode;
  std::size_t at = log.find("\r\n");
  while (at != std::string::npos) {
    const std::size_t end = log.find("\r\n", at + 2);
    if (end == std::string::npos) break;
    const std::string line = log.substr(at + 2, end - at - 2);
    at = end;
    std::smatch match;
    if (!std::regex_match(line, match, record)) continue;
    if (match[RecordFilePathName].str().find("tolvane_worker.exe") == std::string::npos) continue;
    ++stepsByCode[static_cast<unsigned>(std::stoul(match[RecordExitCode], nullptr, 16))];
  }
  for (int step = 0; step < Steps; ++step) {
    const unsigned code = step == FailingStep ? 7u : 30u + step;
    EXPECT_EQ(stepsByCode[code], 1) << "the step ending with " << code;
  }
  if (HasFailure()) std::cout << log;

  // And in the record beside the log, each step with its own words: the
  // code in its words is the code it ended with.
  const std::string jsonl = ReadText(folder + "/Tolvane0.jsonl");
  const std::regex stepLine(
      "\\{\"type\":\"process\".*\"args\":\\[\"[^\"]*tolvane_worker(\\.exe)?\",\"brief\",\"10\","
      "\"([0-9]+)\"\\].*\"exit_code\":([0-9]+),.*");
  int stepsWithWords = 0;
  std::size_t from = 0;
  while (from < jsonl.size()) {
    std::size_t end = jsonl.find('\n', from);
    if (end == std::string::npos) end = jsonl.size();
    std::smatch match;
    const std::string line = jsonl.substr(from, end - from);
    if (std::regex_match(line, match, stepLine) && match[2] == match[3]) ++stepsWithWords;
    from = end + 1;
  }
  EXPECT_EQ(stepsWithWords, Steps) << jsonl;
}

TOLVANE_UNDER_BOTH_WINES(WineWrappedCommand);

}  // namespace
