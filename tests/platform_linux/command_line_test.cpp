// Command lines read from real processes: every byte kept, a long line cut
// at the limit, and nothing for a process that has gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/process_services.h"

extern char** environ;

namespace {

// A shell that sleeps with the words after the script as its own
// arguments, which it ignores.
pid_t StartShellWith(const std::vector<std::string>& extra) {
  std::vector<std::string> words = {"sh", "-c", "sleep 30; :"};
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
  // The spawn may return while the exec is still setting up the new
  // program, whose words are not there to read until it has.
  const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
  for (int tries = 0; tries < 2000; ++tries) {
    std::ifstream file(cmdline, std::ios::binary);
    std::string first;
    if (std::getline(file, first, '\0') && first == "sh") break;
    usleep(1000);
  }
  return pid;
}

void End(pid_t pid) {
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}

// The words read, each as the bytes it was given.
std::vector<std::string> ReadWords(HANDLE process, BOOL* cut) {
  static WCHAR words[COMMAND_LINE_UNITS];
  DWORD used = 0;
  if (!GetProcessCommandLine(process, words, COMMAND_LINE_UNITS, &used, cut)) return {};
  std::vector<std::string> out;
  for (DWORD at = 0; at < used;) {
    std::string word;
    for (; words[at] != 0; ++at) {
      // Back to bytes: an escaped byte is the unit less U+DC00.
      if (words[at] >= 0xDC80 && words[at] <= 0xDCFF) {
        word += static_cast<char>(words[at] - 0xDC00);
      } else {
        WCHAR one[3] = {words[at], 0, 0};
        if (words[at] >= 0xD800 && words[at] <= 0xDBFF) one[1] = words[++at];
        char bytes[8];
        Utf16ToUtf8(one, bytes, sizeof bytes);
        word += bytes;
      }
    }
    out.push_back(word);
    ++at;
  }
  return out;
}

TEST(CommandLine, EveryByteOfEveryWordIsKept) {
  const std::vector<std::string> odd = {
      "name",      "two words", "q\"uo'te",     "comma,tab\tnl\n",      "\x1b[31m",
      "</script>", "",          "na\xc3\xafve", "\xff\xfe bad \xe2\x82"};
  const pid_t pid = StartShellWith(odd);
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);
  BOOL cut = TRUE;
  std::vector<std::string> expected = {"sh", "-c", "sleep 30; :"};
  expected.insert(expected.end(), odd.begin(), odd.end());
  EXPECT_EQ(ReadWords(process, &cut), expected);
  EXPECT_FALSE(cut);
  End(pid);
  WCHAR words[COMMAND_LINE_UNITS];
  DWORD used = 0;
  EXPECT_FALSE(GetProcessCommandLine(process, words, COMMAND_LINE_UNITS, &used, &cut))
      << "a process that has ended has no words to read";
  EXPECT_TRUE(CloseHandle(process));
}

TEST(CommandLine, ALineLongerThanTheLimitIsCutThere) {
  const std::string longWord(COMMAND_LINE_LIMIT, 'x');
  const pid_t pid = StartShellWith({longWord});
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);
  BOOL cut = FALSE;
  const std::vector<std::string> words = ReadWords(process, &cut);
  EXPECT_TRUE(cut);
  ASSERT_EQ(words.size(), 4u);
  EXPECT_EQ(words[3],
            longWord.substr(0, COMMAND_LINE_LIMIT - std::string("sh -c sleep 30; : ").size()));
  End(pid);
  EXPECT_TRUE(CloseHandle(process));
}

}  // namespace
