// Tolvane<n>.jsonl from real runs, read by Python's own JSON reader: every
// line parses, one per record of the log, and the words a process was
// given come back byte for byte, however odd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_start.h"
#include "tests/support/real_process.h"

namespace {

// For each process line: its ending, its exit code, its signal name, its
// words, then its name and path, as hex bytes (Python's surrogateescape gives back the
// bytes); then the number of record lines in the log.
const char* const Reader = R"(import json, sys
lines = open(sys.argv[1], "rb").read().decode("utf-8").splitlines()
run = json.loads(lines[0])
assert run["type"] == "run", run
for line in lines[1:]:
    record = json.loads(line)
    args = record["args"]
    words = "-" if args is None else " ".join(a.encode("utf-8", "surrogateescape").hex() or "''" for a in args)
    name = record["name"].encode("utf-8", "surrogateescape").hex()
    path = record["path"].encode("utf-8", "surrogateescape").hex()
    print(record["no"], record["ending"], record["exit_code"], record["signal_name"], words, "name", name, path)
log = open(sys.argv[2], "rb").read()
print("log", log.count(b"\r\nNo:"))
)";

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "''" : out;
}

std::string HexWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + Hex(word);
  return out;
}

class RecordJsonRunTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = FolderWithProgram(); }
  void TearDown() override { RemoveTree(folder); }

  int Run(const std::vector<std::string>& words) {
    std::vector<std::string> argv{folder + "/tolvane"};
    argv.insert(argv.end(), words.begin(), words.end());
    return RunProgram(argv, folder, &output);
  }

  // The reader's lines for the run's record.
  std::vector<std::string> Read() {
    WriteText(folder + "/read.py", Reader);
    std::istringstream lines(Shell("python3 " + folder + "/read.py " + folder + "/Tolvane0.jsonl " +
                                   folder + "/Tolvane0.log 2>&1"));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }

  std::string folder;
  std::string output;
};

TEST_F(RecordJsonRunTest, EveryLineParsesAndOddWordsComeBackByteForByte) {
  const std::vector<std::string> odd = {"two words",        "q\"uo'te,",   "tab\tnl\ncr\r",
                                        "\x1b[31m",         "</script>",   "",
                                        "caf\xe9 \xff\xfe", "na\xc3\xafve"};
  std::vector<std::string> words = {"--", "sh", "-c", "sleep 1.5; exit 3", "sh"};
  words.insert(words.end(), odd.begin(), odd.end());
  ASSERT_EQ(Run(words), 3) << output;
  const std::vector<std::string> read = Read();
  ASSERT_GE(read.size(), 3u) << ReadText(folder + "/Tolvane0.jsonl");
  std::vector<std::string> expected = {"sh", "-c", "sleep 1.5; exit 3", "sh"};
  expected.insert(expected.end(), odd.begin(), odd.end());
  EXPECT_EQ(read[0].rfind("1 exit 3 None " + HexWords(expected) + " name ", 0), 0u) << read[0];
  // A scan may meet the shell's child before its exec, a record of its own.
  const std::string sleep = "exit 0 None " + HexWords({"sleep", "1.5"}) + " name ";
  EXPECT_EQ(
      std::count_if(read.begin(), read.end(),
                    [&](const std::string& line) { return line.find(sleep) != std::string::npos; }),
      1);
  EXPECT_EQ(read.back(), "log " + std::to_string(read.size() - 1)) << "one line per record";
}

TEST_F(RecordJsonRunTest, AnOddProgramNameComesBackByteForByte) {
  const std::string name = "odd name,\"q'\t\n\x1b[31m<script>caf\xe9 \xff";
  std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), folder + "/" + name);
  std::filesystem::permissions(folder + "/" + name, std::filesystem::perms::owner_all);
  // Long enough for the scans that read a command line again after a
  // first read that met the exec half done, on a slow (sanitized) build.
  ASSERT_EQ(Run({"--", folder + "/" + name, "3"}), 0) << output;
  const std::vector<std::string> read = Read();
  ASSERT_GE(read.size(), 2u);
  EXPECT_EQ(read[0], "1 exit 0 None " + HexWords({folder + "/" + name, "3"}) + " name " +
                         Hex(name) + " " + Hex(folder + "/" + name));
  // The log and the screen show it filtered, as ever.
  EXPECT_NE(ReadText(folder + "/Tolvane0.log")
                .find("/odd name,\"q'???[31m<script>caf\xef\xbf\xbd \xef\xbf\xbd\r\n"),
            std::string::npos);
}

// Steps that outlive the capture's read of their new program: one that
// ends within a millisecond of its exec may be gone before it.
TEST_F(RecordJsonRunTest, UnderEventsShortStepsCarryTheirWordsAndSignals) {
  if (geteuid() != 0) GTEST_SKIP() << "the process connector needs root";
  ASSERT_EQ(Run({"-ev", "--", "sh", "-c",
                 "sh -c 'sleep 0.2; exit 5'; sh -c 'sleep 0.2; kill -9 $$'; exit 0"}),
            0)
      << output;
  const std::vector<std::string> read = Read();
  // The steps' children met before their exec carry the steps' words too,
  // but end as the programs they exec'd.
  const std::string five = "exit 5 None " + HexWords({"sh", "-c", "sleep 0.2; exit 5"});
  const std::string killed =
      "signal 137 SIGKILL " + HexWords({"sh", "-c", "sleep 0.2; kill -9 $$"});
  int fives = 0, kills = 0;
  for (const std::string& line : read) {
    if (line.find(five) != std::string::npos) ++fives;
    if (line.find(killed) != std::string::npos) ++kills;
  }
  EXPECT_EQ(fives, 1) << ReadText(folder + "/Tolvane0.jsonl");
  EXPECT_EQ(kills, 1) << ReadText(folder + "/Tolvane0.jsonl");
  EXPECT_EQ(read.back(), "log " + std::to_string(read.size() - 1));
}

}  // namespace
