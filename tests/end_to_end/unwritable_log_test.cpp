// A run whose log cannot be written, in a folder where nobody may write:
// it ends with 255 and its last line before the result names the log and
// the system's reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "tests/support/real_process.h"

namespace {

class UnwritableLogTest : public ::testing::Test {
 protected:
  // Root writes through any permission, but not into a read-only mount.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a read-only mount of the program's folder needs root";
    folder = FolderWithProgram();
    ASSERT_EQ(Shell("mount --bind '" + folder + "' '" + folder + "' && echo ok"), "ok\n");
    mounted = true;
    ASSERT_EQ(Shell("mount -o remount,bind,ro '" + folder + "' && echo ok"), "ok\n");
    ASSERT_NE(Shell("touch '" + folder + "/probe' 2>&1"), "") << "the folder is still writable";
  }
  void TearDown() override {
    if (mounted) Shell("umount '" + folder + "'");
    if (!folder.empty()) RemoveTree(folder);
  }

  std::string folder;
  bool mounted = false;
};

TEST_F(UnwritableLogTest, EndsWith255AfterALineNamingTheLogAndTheReason) {
  int keys = -1, screen = -1;
  const pid_t tolvane = StartProgram({folder + "/tolvane"}, &keys, &screen, folder);
  ASSERT_GT(tolvane, 0);
  ASSERT_EQ(write(keys, "\x1b", 1), 1);
  close(keys);
  const std::string output = ReadAll(screen);
  EXPECT_EQ(WaitExitCode(tolvane), 255);
  // Said at start, before the first page, and again at the end.
  const std::string early = "\nThe log " + folder +
                            "/Tolvane0.log cannot be written: error 19 (The media is write "
                            "protected)\n";
  const std::size_t saidEarly = output.find(early);
  ASSERT_NE(saidEarly, std::string::npos) << output;
  EXPECT_LT(saidEarly, output.find(" No | Parent")) << output;
  const std::string said = "\nThe log " + folder + "/Tolvane0.log could not be written: ";
  const std::size_t at = output.rfind(said);
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_TRUE(std::regex_match(
      output.substr(at + said.size()),
      std::regex(
          R"(blFileSave\(\): Create file failed with error 19 \(The media is write protected\)\nReturn_Code=255\n)")))
      << output.substr(at);
}

}  // namespace
