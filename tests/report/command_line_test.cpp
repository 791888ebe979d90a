// tolvane-report's command line: the usage text for what it does not take,
// the output where -o names it, and its exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/packaging/command.h"

namespace {

const std::string Program = TOLVANE_BUILD_DIR "/tolvane-report";
const std::string Log = TOLVANE_SOURCE_DIR "/tests/report/logs/linux-example.log";

CommandResult RunReport(const std::string& arguments) {
  return RunCommand(Quoted(Program) + " " + arguments + " 2>&1");
}

TEST(ReportCommandLine, WhatItRefusesGetsTheUsageText) {
  for (const std::string& arguments :
       {std::string("--bogus"), "--csv --trace " + Log, Log + " " + Log, std::string("--encoding"),
        std::string("-o")}) {
    SCOPED_TRACE(arguments);
    const CommandResult ran = RunReport(arguments + " </dev/null");
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.output.rfind("usage: tolvane-report ", 0), 0u) << ran.output;
  }
  const CommandResult help = RunReport("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("usage: tolvane-report ", 0), 0u);
  const CommandResult encoding = RunReport("--encoding koi8-r " + Log);
  EXPECT_EQ(encoding.status, 2);
  EXPECT_EQ(encoding.output.rfind("tolvane-report: unknown encoding: koi8-r\n", 0), 0u);
}

TEST(ReportCommandLine, WritesWhereToldAndFailsOnlyWhenNothingWasRead) {
  const std::string out = ::testing::TempDir() + "report-" + std::to_string(getpid()) + ".json";
  CommandResult ran = RunReport("--trace -o '" + out + "' " + Log);
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ran.output, "");
  std::ifstream file(out, std::ios::binary);
  const std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(trace.rfind("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[", 0), 0u);
  std::remove(out.c_str());

  // Standard input, for a pipe.
  ran = RunReport("--csv - < '" + Log + "'");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.output.rfind("No,Valid,", 0), 0u);

  const struct {
    std::string arguments;
    const char* message;
  } failures[] = {
      {"--csv < /dev/null", "tolvane-report: standard input: the log is empty\n"},
      {"/nonexistent/Tolvane0.log", "tolvane-report: cannot read /nonexistent/Tolvane0.log\n"},
      {"-o /nonexistent/run.html '" + Log + "'",
       "tolvane-report: cannot write /nonexistent/run.html\n"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.arguments);
    ran = RunReport(f.arguments);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output.rfind(f.message, 0), 0u) << ran.output;
  }
}

}  // namespace
