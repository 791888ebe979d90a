// tolvane-report's command line: the usage text for what it does not take,
// the output where -o names it, and its exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

const std::string Program = TOLVANE_BUILD_DIR "/tolvane-report";
const std::string Log = TOLVANE_SOURCE_DIR "/tests/report/logs/linux-example.log";

struct Ran {
  int status;
  std::string output;  // standard output, then standard error
};

Ran RunReport(const std::string& arguments) {
  Ran ran{-1, ""};
  FILE* pipe = popen(("'" + Program + "' " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) ran.output.append(buffer, got);
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

TEST(CommandLine, WhatItRefusesGetsTheUsageText) {
  for (const std::string& arguments :
       {std::string("--bogus"), "--csv --trace " + Log, Log + " " + Log, std::string("--encoding"),
        std::string("-o")}) {
    SCOPED_TRACE(arguments);
    const Ran ran = RunReport(arguments + " </dev/null");
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.output.rfind("usage: tolvane-report ", 0), 0u) << ran.output;
  }
  const Ran help = RunReport("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("usage: tolvane-report ", 0), 0u);
  const Ran encoding = RunReport("--encoding koi8-r " + Log);
  EXPECT_EQ(encoding.status, 2);
  EXPECT_EQ(encoding.output.rfind("tolvane-report: unknown encoding: koi8-r\n", 0), 0u);
}

TEST(CommandLine, WritesWhereToldAndFailsOnlyWhenNothingWasRead) {
  const std::string out = ::testing::TempDir() + "report-" + std::to_string(getpid()) + ".json";
  Ran ran = RunReport("--trace -o '" + out + "' " + Log);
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
