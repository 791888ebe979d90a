// Standard input that gives a lone prefix or nothing at all: the scans and
// saves go on, and a stop signal still ends the run the normal way.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tests/reliability/log_check.h"
#include "tests/support/real_process.h"

namespace {

// The save time in the log's header line; "" while there is no whole log.
std::string SaveTimeOf(const std::string& logPath) {
  const std::string log = ReadText(logPath);
  if (!CheckLog(log).whole) return "";
  const std::size_t end = log.find(", End: ");
  const std::size_t lineEnd = log.find("\r\n");
  if (end == std::string::npos || lineEnd == std::string::npos || lineEnd < end) return "";
  return log.substr(end + 7, lineEnd - end - 7);
}

struct InputCase {
  const char* name;
  const char* command;  // run by sh in the folder; its standard input is a pipe from the test
  const char* bytes;    // written to that pipe
  bool keepWriting;     // the pipe stays open until the run has ended
};

TEST(PipedKeys, ScansAndSavesGoOnAndAStopSignalEndsTheRunWithAWholeLog) {
  const InputCase cases[] = {
      {"pipe ended after a lone prefix", "exec ./tolvane >/dev/null 2>&1", "\xe0", false},
      {"pipe still open after a lone prefix", "exec ./tolvane >/dev/null 2>&1", "\xe0", true},
      {"empty standard input", "exec ./tolvane </dev/null >/dev/null 2>&1", "", false},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = FolderWithProgram();
    const std::string log = folder + "/Tolvane0.log";
    int input = -1;
    const pid_t pid = StartProgram({"/bin/sh", "-c", c.command}, &input, nullptr, folder);
    ASSERT_GT(pid, 0);
    const std::string bytes = c.bytes;
    EXPECT_EQ(write(input, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (!c.keepWriting) close(input);

    std::string first;
    EXPECT_TRUE(
        WaitUntil([&] { return !(first = SaveTimeOf(log)).empty(); }, std::chrono::seconds(30)));
    std::string later;
    EXPECT_TRUE(WaitUntil(
        [&] {
          later = SaveTimeOf(log);
          return !later.empty() && later != first;
        },
        std::chrono::seconds(30)))
        << "the log was not saved again after " << first;

    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExitCode(pid), 0);
    const LogCheck check = CheckLog(ReadText(log));
    EXPECT_TRUE(check.whole) << check.problem;
    if (c.keepWriting) close(input);
    RemoveTree(folder);
  }
}

}  // namespace
