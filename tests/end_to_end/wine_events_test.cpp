// Tolvane.exe -ev end to end under Wine, in a terminal: the worker starts
// Tolvane as its child and, once the view is up, a burst parent (the worker
// in its burst role) that starts 20 children of 10 to 50 ms, the first 7
// with a grandchild each. Too brief for any scan, they are recorded from
// the job's reports: once the view counts them all and shows none running,
// Esc stops Tolvane and the log must hold the 28 processes with their
// parents and exit codes.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <regex>
#include <vector>

#include "tests/end_to_end/wine_checks.h"
#include "tests/end_to_end/wine_fixture.h"
#include "tests/support/log_pattern.h"
#include "tests/support/real_process.h"

namespace {

using Screen_ = std::vector<std::string>;

// The burst's codes (decimal): the parent 3, child i (from 0) 10 + i, and
// the grandchild of child i < 7 50 + i.
constexpr int Children = 20;
constexpr int Grandchildren = 7;
constexpr int ExpectedTotal = 1 + 1 + Children + Grandchildren;  // Tolvane, the burst

using WineEvents = WineRun;

TEST_P(WineEvents, RecordsWholeABurstTooBriefForAnyScan) {
  const std::string windowsFolder = WindowsPath(folder);
  const std::string tolvaneShown = RegexOf(AsShownInView(windowsFolder + "\\Tolvane.exe"));
  const std::string tolvanePath = RegexOf(windowsFolder + "\\Tolvane.exe");
  const std::string burstPath = RegexOf(windowsFolder + "\\tolvane_worker.exe");

  Launch(TerminalSize{100, ExpectedTotal + 10},
         "--burst -ev -dn " + std::to_string(ExpectedTotal + 3) + " -dt 1");
  // The capture starts before the first scan, so Tolvane's own row on the
  // screen means that the worker is in the job: what it starts now is born
  // there.
  ASSERT_TRUE(WaitForScreen(
      terminal, "Tolvane running with -ev, alone",
      [&](const Screen_& screen, std::string* why) {
        if (!ShowsHeading(screen, why) || !LineMatches(screen, 4,
                                                       "\\*1   " + Hex8 + " " + Hex8 + " " + Hex8 +
                                                           " [0-9]+ +00000000 " + tolvaneShown,
                                                       why))
          return false;
        for (const std::string& line : screen) {
          if (line.rfind("-ev:", 0) == 0) {
            *why = "the capture does not run: '" + line + "'";
            return false;
          }
        }
        return true;
      },
      FirstPatienceSeconds));
  WriteText(folder + "/release-burst", "");

  // Every record on the page, and only Tolvane still running.
  const std::regex row("^([* ])([0-9]+) +(" + Hex8 + ") (" + Hex8 + ") " + Hex8 +
                       " [0-9]+ +([0-9a-f]{8}) .*$");
  WaitForScreen(
      terminal, "the burst recorded, ended",
      [&](const Screen_& screen, std::string* why) {
        if (!ShowsHeading(screen, why) ||
            !LineIs(screen, 4 + ExpectedTotal,
                    "Total recorded processes=" + std::to_string(ExpectedTotal), why))
          return false;
        int running = 0;
        for (std::size_t index = 4; index < 4 + ExpectedTotal; ++index) {
          std::smatch match;
          if (!std::regex_match(screen[index], match, row)) {
            *why = "line " + std::to_string(index) + " '" + screen[index] + "' is not a record";
            return false;
          }
          if (match[1] == "*") ++running;
        }
        if (running != 1) {
          *why = std::to_string(running) + " records running, not Tolvane's alone";
          return false;
        }
        return true;
      },
      PatienceSeconds);
  StopWithEsc(terminal, folder);

  std::vector<std::string> lines;
  if (!ReadWineLog(folder, &lines)) return;
  const std::regex record(LogRecordPattern);
  EXPECT_TRUE(!lines.empty() && std::regex_match(lines[0], std::regex(LogHeaderPattern)))
      << "log header: '" << (lines.empty() ? "" : lines[0]) << "'";
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(ExpectedTotal + 1))
      << "the log has " << lines.size() << " lines, not " << ExpectedTotal + 1;

  // By exit code, which names each process of the burst (its IDs may be
  // reused within it): the process ID and the parent's.
  std::string tolvaneParent;
  int burstRecords = 0;
  std::map<int, std::string> pidOf, parentOf;
  for (std::size_t index = 1; index < lines.size(); ++index) {
    std::smatch match;
    if (!std::regex_match(lines[index], match, record) ||
        std::stoul(match[RecordNo].str()) != index || match[RecordValid] != "Yes" ||
        match[RecordLostClose] != "No") {
      ADD_FAILURE() << "log line " << index + 1 << ": '" << lines[index] << "'";
      continue;
    }
    const std::string handle = match[RecordHandleState], parent = match[RecordParentId],
                      pid = match[RecordProcessId], path = match[RecordFilePathName];
    const bool timed = match[RecordUseMinutes].matched;
    const int code = static_cast<int>(std::stoul(match[RecordExitCode].str(), nullptr, 16));
    if (std::regex_match(path, std::regex(tolvanePath))) {
      tolvaneParent = parent;
      EXPECT_TRUE(handle == "Open" && !timed)
          << "log line " << index + 1 << ": Tolvane itself not running";
      continue;
    }
    ++burstRecords;
    EXPECT_TRUE(std::regex_match(path, std::regex("(" + burstPath + "|tolvane_worker\\.exe)")))
        << "log line " << index + 1 << ": a process outside the burst: '" << path << "'";
    EXPECT_TRUE(handle == "Close" && timed)
        << "log line " << index + 1 << ": not ended: '" << lines[index] << "'";
    EXPECT_EQ(pidOf.count(code), 0u)
        << "log line " << index + 1 << ": exit code " << code << " logged twice";
    pidOf[code] = pid;
    parentOf[code] = parent;
  }
  EXPECT_FALSE(tolvaneParent.empty()) << "Tolvane itself is not in the log";
  EXPECT_EQ(burstRecords, ExpectedTotal - 1)
      << burstRecords << " burst processes logged, not " << ExpectedTotal - 1;

  // Each process below the one that started it: the burst beside Tolvane,
  // the children below the burst, grandchild 50 + i below child 10 + i.
  const auto below = [&](int code, const std::string& parent) {
    if (pidOf.count(code) == 0)
      ADD_FAILURE() << "no process with exit code " << code;
    else
      EXPECT_EQ(parentOf[code], parent) << "the process with exit code " << code;
  };
  const auto pidOrNone = [&](int code) { return pidOf.count(code) ? pidOf[code] : "none"; };
  below(3, tolvaneParent);
  for (int i = 0; i < Children; ++i) {
    below(10 + i, pidOrNone(3));
    if (i < Grandchildren) below(50 + i, pidOrNone(10 + i));
  }
  if (HasFailure()) std::cout << ShownLog(folder);
}

TOLVANE_UNDER_BOTH_WINES(WineEvents);

}  // namespace
