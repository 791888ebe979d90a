/*
 * Checks the screen of Tolvane.exe under Wine and its log. The line checks fill why on a mismatch,
 * and WaitForScreen polls the terminal with such a check until it accepts or time runs out.
 * StopWithEsc then ends the run and confirms its exit code, and ReadWineLog splits the log into
 * lines while checking its framing. A failed check adds a test failure and returns false instead
 * of aborting.
 */
#include "tests/end_to_end/wine_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/end_to_end/wine_build.h"
#include "tests/support/real_process.h"

const std::string Hex8 = "[0-9A-F]{8}";
// Groups 1 to 3: the handle's state, the parent ID and the process ID; the trailing ", " lets a
// test append the fields that follow.
const std::string LogFixedFields = "Valid=Yes, LostClose=No , Handle=(Open |Close), ParentID=(" +
                                   Hex8 + "), ProcessID=(" + Hex8 + "), Handle=" + Hex8 +
                                   ", SubProcessNo=0   , ";
const std::string LogTimes =
    "tStart=(" + Hex8 + ") (" + Hex8 + "), tEnd=(" + Hex8 + ") (" + Hex8 + "), ";

namespace {

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace

bool LineIs(const std::vector<std::string>& screen, std::size_t index, const std::string& expected,
            std::string* why) {
  // An index past the end compares as an empty line, so a short screen fails instead of reading
  // out of range.
  const std::string line = index < screen.size() ? screen[index] : "";
  if (line == expected) return true;
  *why = "line " + std::to_string(index) + " is '" + line + "', not '" + expected + "'";
  return false;
}

bool LineMatches(const std::vector<std::string>& screen, std::size_t index,
                 const std::string& pattern, std::string* why) {
  const std::string line = index < screen.size() ? screen[index] : "";
  if (std::regex_match(line, std::regex(pattern))) return true;
  *why = "line " + std::to_string(index) + " '" + line + "' does not match '" + pattern + "'";
  return false;
}

bool ShowsHeading(const std::vector<std::string>& screen, std::string* why) {
  // The && stops at the first mismatch, so why names only the first heading line that differs.
  return LineIs(screen, 0, " Tolvane Utility, Rev: 1.0.0.3", why) &&
         LineIs(screen, 1, std::string(79, '='), why) &&
         LineIs(screen, 2, " No | Parent | Own ID | Handle | SN | Exit_C |    FileName", why) &&
         LineIs(screen, 3, std::string(79, '-'), why);
}

bool WaitForScreen(const Terminal& terminal, const std::string& description,
                   const ScreenCheck& check, int patienceSeconds,
                   std::vector<std::string>* accepted) {
  std::vector<std::string> screen;
  std::string why;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(patienceSeconds);
  // A do-while tests the screen at least once, even when the deadline has already passed.
  do {
    screen = ScreenLines(terminal);
    if (check(screen, &why)) {
      if (accepted != nullptr) *accepted = screen;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  // Reports the last screen seen with the last reason, which is that screen's reason.
  ADD_FAILURE() << description << ": " << why << "\n--- screen:\n" << Joined(screen) << "---";
  return false;
}

void StopWithEsc(const Terminal& terminal, const std::string& folder) {
  SendKeys(terminal, "Escape");
  const std::string exitCodeFile = folder + "/rc.txt";
  // rc.txt is written by the run's script once Tolvane exits, so its presence means the program
  // ended.
  if (!WaitUntil([&] { return access(exitCodeFile.c_str(), F_OK) == 0; },
                 std::chrono::seconds(PatienceSeconds))) {
    ADD_FAILURE() << "Esc did not end Tolvane";
  } else {
    EXPECT_EQ(ReadText(exitCodeFile), "0\n") << "exit code after Esc";
  }
  // The screen check uses its own deadline, so a missing "Return_Code=0" line is reported even
  // when rc.txt showed up.
  WaitForScreen(
      terminal, "the exit code printed on Esc",
      [](const std::vector<std::string>& screen, std::string* why) {
        if (std::find(screen.begin(), screen.end(), "Return_Code=0") != screen.end()) return true;
        *why = "no line 'Return_Code=0'";
        return false;
      },
      PatienceSeconds);
}

bool ReadWineLog(const std::string& folder, std::vector<std::string>* lines) {
  lines->clear();
  // Listing every Tolvane*.log catches a second log; the trailing space comes from tr turning each
  // newline into one.
  EXPECT_EQ(Shell("cd '" + folder + "' && ls Tolvane*.log 2>/dev/null | tr '\\n' ' '"),
            "Tolvane0.log ")
      << "log files";
  const std::string log = ReadText(folder + "/Tolvane0.log");
  if (log.empty()) {
    ADD_FAILURE() << "no log Tolvane0.log beside Tolvane.exe";
    return false;
  }
  EXPECT_EQ(log.back(), '\0') << "the log does not end in a zero byte";
  // Exactly one zero byte, the last one, checked above, so none appears inside the text.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\0'), 1) << "the log holds more than one zero byte";
  EXPECT_TRUE(log.size() >= 3 && log.compare(log.size() - 3, 3, std::string("\r\n\0", 3)) == 0)
      << "the last line does not end in \\r\\n";
  // The final zero byte is cut off before splitting, so it never ends up in the last line.
  std::istringstream text(log.substr(0, log.size() - 1));
  for (std::string line; std::getline(text, line);) {
    if (line.empty() || line.back() != '\r')
      ADD_FAILURE() << "log line " << lines->size() + 1 << " does not end in \\r\\n";
    else
      line.pop_back();
    lines->push_back(line);
  }
  return true;
}

std::string ShownLog(const std::string& folder) {
  // cat -A prints '\r' as ^M, line ends as $ and the zero byte as ^@, which makes framing faults
  // visible.
  return "--- log:\n" + Shell("cat -A '" + folder + "/Tolvane0.log' 2>/dev/null") + "\n";
}
