// tolvane-report's command line: the usage text for what it does not take,
// the output where -o names it, and its exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/packaging/command.h"
#include "tests/report/report_logs.h"

namespace {

// Both paths are absolute and fixed at build time, so the tests do not depend on the working
// directory.
const std::string Program = TOLVANE_BUILD_DIR "/tolvane-report";
const std::string Log = TOLVANE_SOURCE_DIR "/tests/report/logs/linux-example.log";

// 2>&1 comes after the arguments, so output holds standard error and standard output together,
// while a redirection inside the arguments still applies.
CommandResult RunReport(const std::string& arguments) {
  return RunCommand(Quoted(Program) + " " + arguments + " 2>&1");
}

// Each refused command line must exit with 2 and begin with the usage text. The cases are an
// unknown option, two output formats at once, two logs, an option missing its value, an empty
// --jsonl and --jsonl given twice.
TEST(ReportCommandLine, WhatItRefusesGetsTheUsageText) {
  for (const std::string& arguments :
       {std::string("--bogus"), "--csv --trace " + Log, Log + " " + Log, std::string("--encoding"),
        std::string("-o"), std::string("--jsonl"), "--jsonl '' " + Log,
        "--jsonl a --jsonl b " + Log}) {
    SCOPED_TRACE(arguments);
    // </dev/null means a run that falls back to standard input finds it empty instead of waiting
    // on the terminal.
    const CommandResult ran = RunReport(arguments + " </dev/null");
    EXPECT_EQ(ran.status, 2);
    // rfind with position 0 can only match at the start, so this checks that the output begins
    // with the prefix.
    EXPECT_EQ(ran.output.rfind("usage: tolvane-report ", 0), 0u) << ran.output;
  }
  const CommandResult help = RunReport("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("usage: tolvane-report ", 0), 0u);
  // An unknown encoding also exits with 2, but with its own message in place of the usage text.
  const CommandResult encoding = RunReport("--encoding koi8-r " + Log);
  EXPECT_EQ(encoding.status, 2);
  EXPECT_EQ(encoding.output.rfind("tolvane-report: unknown encoding: koi8-r\n", 0), 0u);
}

TEST(ReportCommandLine, WritesWhereToldAndFailsOnlyWhenNothingWasRead) {
  // The process id in the name keeps test processes running side by side from writing to one file.
  const std::string out = ::testing::TempDir() + "report-" + std::to_string(getpid()) + ".json";
  CommandResult ran = RunReport("--trace -o '" + out + "' " + Log);
  EXPECT_EQ(ran.status, 0) << ran.output;
  // With -o the trace goes to the file, so a successful run prints nothing at all.
  EXPECT_EQ(ran.output, "");
  std::ifstream file(out, std::ios::binary);
  const std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(trace.rfind("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[", 0), 0u);
  std::remove(out.c_str());

  // Standard input, for a pipe.
  ran = RunReport("--csv - < '" + Log + "'");
  // "-" reads the log from standard input; the CSV, which begins with its header, goes to standard
  // output.
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.output.rfind("No,Valid,", 0), 0u);

  // Each failure says why, as the system tells it.
  const struct {
    std::string arguments;
    const char* message;
  } failures[] = {
      {"--csv < /dev/null", "tolvane-report: standard input: the log is empty\n"},
      {"/nonexistent/Tolvane0.log",
       "tolvane-report: cannot read /nonexistent/Tolvane0.log: No such file or directory\n"},
      {"'" TOLVANE_SOURCE_DIR "/tests/report/logs'",
       "tolvane-report: cannot read " TOLVANE_SOURCE_DIR "/tests/report/logs: Is a directory\n"},
      {"-o /nonexistent/run.html '" + Log + "'",
       "tolvane-report: cannot write /nonexistent/run.html: No such file or directory\n"},
      {"-o /dev/full '" + Log + "'",
       "tolvane-report: cannot write /dev/full: No space left on device\n"},
  };
  // These failures exit with 1, not the 2 of a refused command line. /dev/full opens fine but
  // refuses the write, so the write error is reported with the system's own text.
  for (const auto& f : failures) {
    SCOPED_TRACE(f.arguments);
    ran = RunReport(f.arguments);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output.rfind(f.message, 0), 0u) << ran.output;
  }
}

// A file name and a log's lines may hold any byte; what reaches the terminal
// holds no control character and no broken UTF-8, only their \xNN escapes.
TEST(ReportCommandLine, NamesAndLogTextReachTheTerminalEscaped) {
  const std::string folder = ::testing::TempDir() + "report-" + std::to_string(getpid());
  ASSERT_EQ(RunCommand("mkdir -p '" + folder + "'").status, 0);
  // The name holds an OSC sequence, a BEL and the byte 0xFF; shown is the same name with each of
  // those bytes as a \xNN escape.
  const std::string log = folder + "/run\x1b]0;x\x07\xff.log";
  const std::string shown = folder + "/run\\x1b]0;x\\x07\\xff.log";
  const std::string records = LogFixture("linux-example.log");
  // The fixture ends in a zero byte; removing it lets a case add text after the records, and each
  // case puts the zero byte back itself.
  const std::string body = records.substr(0, records.size() - 1);  // without the zero byte
  const struct {
    const char* what;
    std::string arguments;
    std::string bytes;  // the log's, when written
    std::string message;
  } cases[] = {
      {"a file that is not there", "'" + log + "'", "",
       "tolvane-report: cannot read " + shown + ": No such file or directory\n"},
      {"an output that cannot be made", "-o '" + folder + "/no/\x1b[2J.html' '" + Log + "'", "",
       "tolvane-report: cannot write " + folder + "/no/\\x1b[2J.html: No such file or directory\n"},
      {"an encoding that is not known", "--encoding '\x1b[2J' '" + Log + "'", "",
       "tolvane-report: unknown encoding: \\x1b[2J\n"},
      // 0x9D makes the log Windows-1252, where it is the C1 control OSC.
      {"a line of the log that is not a record", "'" + log + "'",
       body.substr(0, body.find("No:3")) + "\x1b[31mred\x9d\r\n" + body.substr(body.find("No:3")) +
           std::string(1, '\0'),
       "tolvane-report: " + shown + ": line 4: not a record: \\x1b[31mred\\xc2\\x9d\n"},
      {"a note after the records", "--csv '" + log + "'",
       body + "\n  WARNING: \x1b]0;title\x07 failed" + std::string(1, '\0'),
       "tolvane-report: the log ends with a note: WARNING: \\x1b]0;title\\x07 failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no log, so a case whose bytes are empty finds the file missing.
    std::remove(log.c_str());
    if (!c.bytes.empty()) {
      std::ofstream file(log, std::ios::binary);
      file << c.bytes;
    }
    // The order of the redirections matters: standard error goes to the pipe first, then standard
    // output to /dev/null, so output holds standard error only.
    const CommandResult ran = RunCommand(Quoted(Program) + " " + c.arguments + " 2>&1 >/dev/null");
    EXPECT_NE(ran.output.find(c.message), std::string::npos) << ran.output;
    // Every case here prints ASCII only, once escaped.
    const auto raw = std::find_if(ran.output.begin(), ran.output.end(),
                                  [](char ch) { return ch != '\n' && (ch < 0x20 || ch >= 0x7F); });
    EXPECT_EQ(raw, ran.output.end()) << ran.output;
  }
  std::remove(log.c_str());
  // rmdir only removes an empty folder, which is why the log is removed just before.
  RunCommand("rmdir '" + folder + "'");
}

// The record beside the log is read without being asked for, one given with
// --jsonl wherever it lies; standard input has none unless given.
TEST(ReportCommandLine, ReadsTheRecordBesideTheLogOrTheOneGiven) {
  const std::string logs = TOLVANE_SOURCE_DIR "/tests/report/logs/";
  const std::string commands = logs + "linux-commands.log";
  const std::string record = logs + "linux-commands.jsonl";
  // Standard error goes to this file, and standard output, which holds the CSV, stays in output so
  // its header can be checked.
  const std::string errors = ::testing::TempDir() + "report-" + std::to_string(getpid()) + ".err";
  const struct {
    const char* what;
    std::string arguments;
    int status;
    bool column;          // the CSV ends in CommandLine
    std::string message;  // on standard error, "" for none
  } cases[] = {
      {"the record beside the log", Quoted(commands), 0, true,
       "tolvane-report: " + record + ": line 8: does not parse: not JSON at byte 102\n"},
      {"a log without one", Quoted(Log), 0, false, ""},
      {"standard input", "- < " + Quoted(commands), 0, false, ""},
      {"standard input with the record given",
       "--jsonl " + Quoted(record) + " < " + Quoted(commands), 0, true,
       "tolvane-report: " + record + ": line 8: "},
      {"a record of another run", "--jsonl " + Quoted(record) + " " + Quoted(Log), 0, true,
       "tolvane-report: " + record + ": does not match the log (another run, or another save?)"},
      {"a record that is not there", "--jsonl /nonexistent/Tolvane0.jsonl " + Quoted(commands), 1,
       false,
       "tolvane-report: cannot read /nonexistent/Tolvane0.jsonl: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandResult ran =
        RunCommand(Quoted(Program) + " --csv " + c.arguments + " 2>" + Quoted(errors));
    std::ifstream file(errors, std::ios::binary);
    const std::string said((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(ran.status, c.status) << said;
    if (c.message.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.message), std::string::npos) << said;
    }
    const std::string header = ran.output.substr(0, ran.output.find('\n'));
    // The size check keeps the start of compare inside the header. column says whether the
    // record's command lines were added; this is so even for a record of another run, which is
    // reported but still gives the column.
    EXPECT_EQ(header.size() > 12 && header.compare(header.size() - 12, 12, ",CommandLine") == 0,
              c.column)
        << header;
  }
  std::remove(errors.c_str());
}

}  // namespace
