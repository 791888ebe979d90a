// A run suspended with Ctrl+Z and resumed in the background ("bg") by an
// interactive shell in a real terminal (tmux): it runs on, a stop signal
// ends it with 0, and the shell's terminal settings stay as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/end_to_end/terminal.h"
#include "tests/support/real_process.h"

namespace {

// The process state letter from /proc ('T' stopped, 'Z' ended); ' ' once
// the process is gone.
char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? ' ' : text[close + 2];
}

bool Runs(pid_t pid, const std::string& program) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string() ==
         program;
}

// The process running this executable, found by its path.
pid_t FindRunOf(const std::string& program) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
    if (Runs(pid, program)) return pid;
  }
  return -1;
}

class BackgroundStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    folder = FolderWithProgram();
    terminal = OpenTerminal("bash --norc --noprofile -i", folder);
  }
  void TearDown() override {
    if (tolvane > 0 && Runs(tolvane, folder + "/tolvane")) kill(tolvane, SIGKILL);
    tolvane = -1;
    if (!terminal.session.empty()) CloseTerminal(terminal);
    if (!folder.empty()) RemoveTree(folder);
  }

  // Types a command line into the shell.
  void Type(const std::string& line) { SendKeys(terminal, "'" + line + "' Enter"); }
  std::string Written(const std::string& name) {
    WaitUntil([&] { return !ReadText(folder + "/" + name).empty(); });
    return ReadText(folder + "/" + name);
  }

  std::string folder;
  Terminal terminal;
  pid_t tolvane = -1;
};

struct JobCase {
  const char* name;
  const char* command;
};

// The run as the job itself, and under a script's shell: that shell stops
// at once on Ctrl+Z, so the interactive shell takes the terminal back while
// the run may still be putting its mode back.
const JobCase JobCases[] = {
    {"run_as_the_job", "./tolvane -ct 3600"},
    {"run_under_a_script", "sh -c \"./tolvane -ct 3600; exit \\$?\""},
};

TEST_F(BackgroundStopTest, StopSignalAfterCtrlZAndBgEndsWith0AndLeavesTheTerminalAsItWas) {
  for (const JobCase& job : JobCases) {
    SCOPED_TRACE(job.name);
    TearDown();
    SetUp();
    Type("stty -g > before.txt");
    ASSERT_FALSE(Written("before.txt").empty());
    Type(job.command);
    ASSERT_TRUE(WaitUntil([&] {
      return Screen(terminal).find(" No | Parent |") != std::string::npos;
    })) << Screen(terminal);
    tolvane = FindRunOf(folder + "/tolvane");
    ASSERT_GT(tolvane, 0);

    SendKeys(terminal, "C-z");
    ASSERT_TRUE(WaitUntil([&] { return Screen(terminal).find("Stopped") != std::string::npos; }))
        << Screen(terminal);
    Type("bg");
    ASSERT_TRUE(WaitUntil([&] { return StateOf(tolvane) != 'T'; }))
        << "still stopped after bg: " << Screen(terminal);

    // The shell waits for the job in the foreground, as a script would. The
    // stop signal goes on the same line: sent before the shell read that
    // line, the job could end and be reported done (and forgotten) at the
    // prompt, and "wait %1" would find no job.
    Type("kill -TERM " + std::to_string(tolvane) + "; wait %1; echo $? > rc.txt");
    EXPECT_EQ(Written("rc.txt"), "0\n") << "state " << StateOf(tolvane);
    EXPECT_TRUE(WaitUntil([&] { return StateOf(tolvane) == ' ' || StateOf(tolvane) == 'Z'; }))
        << "stopped instead of ending: state " << StateOf(tolvane);
    EXPECT_NE(ReadText(folder + "/Tolvane0.log").find("FilePathName=" + folder + "/tolvane\r\n"),
              std::string::npos);

    Type("stty -g > after.txt");
    EXPECT_EQ(Written("after.txt"), ReadText(folder + "/before.txt"));
  }
}

}  // namespace
