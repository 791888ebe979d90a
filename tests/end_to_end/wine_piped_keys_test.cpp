// Tolvane.exe under Wine with its keys piped from a Linux process, which
// Wine hands over as no Windows pipe: Esc through the pipe ends the run with
// 0 and a log; a lone first code of a two-code key, after which the pipe
// ends or stays silent, leaves the scans and saves going on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>

#include "tests/end_to_end/wine_fixture.h"
#include "tests/support/real_process.h"

namespace {

// The save time in a log's header line; "" while there is no log.
std::string SaveTime(const std::string& log) {
  std::string head = ReadText(log).substr(0, 300);
  std::erase(head, '\0');
  std::smatch match;
  return std::regex_search(head, match, std::regex("End: [0-9 :-]*")) ? match.str() : "";
}

class WinePipedKeys : public WineRun {
 protected:
  void TearDown() override {
    if (run > 0 && !reaped) {
      kill(run, SIGKILL);
      WaitExitCode(run);
    }
    if (keys >= 0) close(keys);
    WineRun::TearDown();
  }

  // Tolvane.exe in the folder, its standard input the pipe keys writes to,
  // its output in a file.
  void Start() {
    run = StartProgram(
        {"/bin/sh", "-c", "exec \"$0\" \"$1\" >output 2>&1", build.wine, folder + "/Tolvane.exe"},
        &keys, nullptr, folder);
    ASSERT_GT(run, 0);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(keys, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void EndThePipe() {
    close(keys);
    keys = -1;
  }
  // True with the code once the run has ended within the patience.
  bool Ended(int seconds, int* code) {
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(run, &status, WNOHANG) == run; },
                                 std::chrono::seconds(seconds));
    if (!ended) return false;
    reaped = true;
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  // The log is written and then written again.
  void ExpectSaves(const std::string& what) {
    const std::string log = folder + "/Tolvane0.log";
    if (!WaitUntil([&] { return !SaveTime(log).empty(); },
                   std::chrono::seconds(FirstPatienceSeconds))) {
      ADD_FAILURE() << "no log " << what;
      return;
    }
    const std::string first = SaveTime(log);
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::string now = SaveTime(log);
          return !now.empty() && now != first;
        },
        std::chrono::seconds(FirstPatienceSeconds)))
        << "no save " << what << " after the one at " << first;
  }

  pid_t run = -1;
  bool reaped = false;
  int keys = -1;
};

TEST_P(WinePipedKeys, EscAsTheOnlyKeyEndsTheRunWithZeroAndALog) {
  Start();
  Type("\033");
  EndThePipe();
  int code = -1;
  ASSERT_TRUE(Ended(FirstPatienceSeconds, &code)) << "Esc through a pipe did not end the run";
  EXPECT_EQ(code, 0) << "Esc through a pipe ended the run with " << code;
  EXPECT_FALSE(SaveTime(folder + "/Tolvane0.log").empty()) << "Esc through a pipe left no log";
}

// Nothing can stop the run any more but a kill; its saves go on meanwhile.
TEST_P(WinePipedKeys, LonePrefixAtTheEndOfThePipeLeavesTheSavesGoingOn) {
  Start();
  Type("\340");
  EndThePipe();
  ExpectSaves("after the lone prefix at the end of the pipe");
  int code = -1;
  EXPECT_FALSE(Ended(0, &code)) << "the run ended after the lone prefix at the end of the pipe";
}

// The saves go on; the key's second code and then Esc end the run with 0.
TEST_P(WinePipedKeys, LonePrefixWhileTheWriterGoesOnAwaitsTheSecondCode) {
  Start();
  Type("\340");
  ExpectSaves("while the second code was awaited");
  Type("x\033");
  int code = -1;
  ASSERT_TRUE(Ended(FirstPatienceSeconds, &code))
      << "Esc after the two-code key did not end the run";
  EXPECT_EQ(code, 0) << "Esc after the two-code key ended the run with " << code;
}

TOLVANE_UNDER_BOTH_WINES(WinePipedKeys);

}  // namespace
