// Tolvane.exe end to end under Wine, in a terminal: the worker starts two
// siblings and Tolvane as its own children; the run is read off the screen,
// paged with Tab, Page Up and Page Down, stopped with Esc, and its exit code
// and every line of its log are checked. The siblings end when the test
// releases them, and the times Tolvane logs for them are checked against the
// bounds the test measured around their lives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "tests/end_to_end/wine_checks.h"
#include "tests/end_to_end/wine_fixture.h"
#include "tests/support/log_pattern.h"
#include "tests/support/real_process.h"

namespace {

using Screen_ = std::vector<std::string>;

// Microseconds since 1970, from the clock Wine reads too.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A log time (high and low halves, hexadecimal) in the same unit.
std::int64_t FileTimeMicroseconds(const std::string& high, const std::string& low) {
  const std::uint64_t value = std::stoull(high, nullptr, 16) << 32 | std::stoull(low, nullptr, 16);
  return static_cast<std::int64_t>(value / 10) - 11644473600000000LL;
}

std::string Seconds(std::int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%lld.%06lld", static_cast<long long>(microseconds / 1000000),
                static_cast<long long>(microseconds % 1000000));
  return text;
}

// The third field of a row: the process's own ID.
std::string OwnId(const std::string& row) {
  std::istringstream fields(row);
  std::string field;
  for (int i = 0; i < 3; ++i) fields >> field;
  return field;
}

// marker, number, parent, own ID, handle, child count, exit code, name
std::string Row(const std::string& marker, const std::string& number, const std::string& code,
                const std::string& name) {
  return marker + number + "   " + Hex8 + " " + Hex8 + " " + Hex8 + " 0    " + code + " " + name;
}

const std::string Total = "Total recorded processes=3";

class WineTerminal : public WineRun {
 protected:
  void SetUp() override {
    WineRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string windowsFolder = WindowsPath(folder);
    workerRunning = RegexOf(AsShownInView(windowsFolder + "\\tolvane_worker.exe"));
    // A scan that meets a sibling while it ends cannot read its module list,
    // and names it by its executable alone from then on.
    workerShown = "(" + workerRunning + "|tolvane_worker\\.exe)";
    workerPath = RegexOf(windowsFolder + "\\tolvane_worker.exe");
    tolvaneShown = RegexOf(AsShownInView(windowsFolder + "\\Tolvane.exe"));
    tolvanePath = RegexOf(windowsFolder + "\\Tolvane.exe");
  }

  // The first page with one sibling in each of the two states given as rows.
  static bool FirstPageWith(const Screen_& screen, const std::string& first,
                            const std::string& second, std::string* why) {
    if (!ShowsHeading(screen, why) || !LineIs(screen, 6, Total, why)) return false;
    if (!((LineMatches(screen, 4, first, why) && LineMatches(screen, 5, second, why)) ||
          (LineMatches(screen, 4, second, why) && LineMatches(screen, 5, first, why))))
      return false;
    if (screen[4].compare(1, 2, "1 ") != 0 || screen[5].compare(1, 2, "2 ") != 0) {
      *why = "the rows are not numbered 1 and 2";
      return false;
    }
    return true;
  }

  // Ends the siblings with the code (2 or 7), noting when.
  std::int64_t Release(const std::string& code) {
    const std::int64_t when = Now();
    WriteText(folder + "/release-" + code, "");
    return when;
  }

  std::string workerRunning, workerShown, workerPath, tolvaneShown, tolvanePath;
};

TEST_P(WineTerminal, PagesStopsWithEscAndLogsTheSiblingsAndItself) {
  const std::int64_t started = Now();
  Launch(TerminalSize{100, 30}, "-dn 2 -dt 1");

  // The siblings end with codes 2 and 7 when released: until then the first
  // page shows them with the marker, their exit codes still zero. Without
  // this page nothing after it can be seen.
  Screen_ screen;
  ASSERT_TRUE(WaitForScreen(
      terminal, "first page with both siblings running",
      [&](const Screen_& s, std::string* why) {
        return ShowsHeading(s, why) &&
               LineMatches(s, 4, Row("\\*", "1", "00000000", workerRunning), why) &&
               LineMatches(s, 5, Row("\\*", "2", "00000000", workerRunning), why) &&
               LineIs(s, 6, Total, why);
      },
      FirstPatienceSeconds, &screen));
  const std::int64_t seenRunning = Now();
  const std::string siblingsSeen[] = {screen[4], screen[5]};

  const auto secondPage = [&](const Screen_& s, std::string* why) {
    return ShowsHeading(s, why) &&
           LineMatches(s, 4, Row("\\*", "3", "00000000", tolvaneShown), why) &&
           LineIs(s, 5, Total, why);
  };
  const auto firstPage = [&](const Screen_& s, std::string* why) {
    return ShowsHeading(s, why) &&
           LineMatches(s, 4, Row("[* ]", "1", "[0-9a-f]{8}", workerShown), why) &&
           LineMatches(s, 5, Row("[* ]", "2", "[0-9a-f]{8}", workerShown), why) &&
           LineIs(s, 6, Total, why);
  };
  std::string selfSeen;
  SendKeys(terminal, "Tab");
  if (WaitForScreen(terminal, "Tab to the second page: Tolvane itself", secondPage, PatienceSeconds,
                    &screen))
    selfSeen = screen[4];
  SendKeys(terminal, "PPage");
  WaitForScreen(terminal, "Page Up back to the first page", firstPage, PatienceSeconds);
  SendKeys(terminal, "NPage");
  WaitForScreen(terminal, "Page Down to the second page", secondPage, PatienceSeconds);
  SendKeys(terminal, "PPage");
  WaitForScreen(terminal, "Page Up back to the first page again", firstPage, PatienceSeconds);

  const std::int64_t released2 = Release("2");
  WaitForScreen(
      terminal, "the first sibling ended with code 2, the other still running",
      [&](const Screen_& s, std::string* why) {
        return FirstPageWith(s, Row(" ", "[12]", "00000002", workerShown),
                             Row("\\*", "[12]", "00000000", workerRunning), why);
      },
      PatienceSeconds);
  const std::int64_t seenEnded2 = Now();
  const std::int64_t released7 = Release("7");
  WaitForScreen(
      terminal, "both siblings ended with codes 2 and 7, without the marker",
      [&](const Screen_& s, std::string* why) {
        return FirstPageWith(s, Row(" ", "[12]", "00000002", workerShown),
                             Row(" ", "[12]", "00000007", workerShown), why);
      },
      PatienceSeconds);
  const std::int64_t seenEnded7 = Now();

  StopWithEsc(terminal, folder);

  // The log: a header, one line per record and a zero byte, in "\r\n" lines.
  std::vector<std::string> lines;
  if (!ReadWineLog(folder, &lines)) return;
  ASSERT_EQ(lines.size(), 4u) << "the log has " << lines.size() << " lines, not 4\n"
                              << ShownLog(folder);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(LogHeaderPattern)))
      << "log header: " << lines[0];

  const auto sibling = [&](int number, const std::string& code) {
    return std::regex("^No:" + std::to_string(number) + "   , " + LogFixedFields + "ExitCode=" +
                      code + ", " + LogTimes + "tUseTime=([0-9]+)M:([0-9]+)S, FilePathName=(" +
                      workerPath + "|tolvane_worker\\.exe)$");
  };
  // A sibling's logged times against the bounds measured here: created after
  // the terminal started and before the view showed it, ended after its
  // release and before the view showed it ended; its use time is the whole
  // seconds between its logged start and end.
  const auto checkTimes = [&](const std::smatch& match, std::size_t line, int code,
                              std::int64_t released, std::int64_t seenEnded) {
    const std::int64_t start = FileTimeMicroseconds(match[4], match[5]);
    const std::int64_t end = FileTimeMicroseconds(match[6], match[7]);
    const int minutes = std::stoi(match[8]);
    const int seconds = std::stoi(match[9]);
    EXPECT_TRUE(start >= started && start <= seenRunning)
        << "log line " << line << ", code " << code << ": created at " << Seconds(start)
        << ", not between " << Seconds(started) << " and " << Seconds(seenRunning);
    EXPECT_TRUE(end >= released && end <= seenEnded)
        << "log line " << line << ", code " << code << ": ended at " << Seconds(end)
        << ", not between " << Seconds(released) << " and " << Seconds(seenEnded);
    EXPECT_EQ(minutes * 60 + seconds, (end - start) / 1000000)
        << "log line " << line << ", code " << code << ": tUseTime " << minutes << "M:" << seconds
        << "S for a life of " << Seconds(end - start) << " s";
  };
  std::set<std::string> parents;
  std::vector<std::string> ids;
  for (int index = 1; index <= 2; ++index) {
    std::smatch match;
    const std::size_t line = static_cast<std::size_t>(index) + 1;
    if (std::regex_match(lines[index], match, sibling(index, "00000002"))) {
      checkTimes(match, line, 2, released2, seenEnded2);
    } else if (std::regex_match(lines[index], match, sibling(index, "00000007"))) {
      checkTimes(match, line, 7, released7, seenEnded7);
    } else {
      ADD_FAILURE() << "log line " << line << ", a sibling: '" << lines[index] << "'";
      continue;
    }
    EXPECT_EQ(match[1].str(), "Close") << "log line " << line << ": the handle is not closed";
    parents.insert(match[2].str());
    ids.push_back(match[3].str());
  }
  const auto logged = [&](const std::string& code) {
    return lines[1].find("ExitCode=" + code) != std::string::npos ||
           lines[2].find("ExitCode=" + code) != std::string::npos;
  };
  EXPECT_TRUE(logged("00000002")) << "no sibling logged with exit code 2";
  EXPECT_TRUE(logged("00000007")) << "no sibling logged with exit code 7";

  const std::regex self(
      "^No:3   , " + LogFixedFields + "ExitCode=00000000, tStart=" + Hex8 + " " + Hex8 +
      ", tEnd=00000000 00000000, TakeTime=unknown, FilePathName=" + tolvanePath + "$");
  std::smatch match;
  if (std::regex_match(lines[3], match, self)) {
    EXPECT_EQ(match[1].str(), "Open ") << "log line 4: Tolvane's own handle is not open";
    parents.insert(match[2].str());
    ids.push_back(match[3].str());
  } else {
    ADD_FAILURE() << "log line 4, Tolvane itself: '" << lines[3] << "'";
  }
  // Siblings below one parent, the processes the view showed.
  EXPECT_EQ(parents.size(), 1u) << "the records have different parents";
  const std::vector<std::string> seen = {OwnId(siblingsSeen[0]), OwnId(siblingsSeen[1]),
                                         OwnId(selfSeen)};
  EXPECT_EQ(ids, seen) << "the logged process IDs are not the ones shown";
  if (HasFailure()) std::cout << ShownLog(folder);
}

TOLVANE_UNDER_BOTH_WINES(WineTerminal);

}  // namespace
