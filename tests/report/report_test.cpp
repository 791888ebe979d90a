// The log reader and the three reports on logs real runs wrote (Linux, and
// Windows under Wine in its ANSI code page), on cut and damaged logs, and on
// names that every output must escape its own way.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "report/escape_text.h"
#include "report/outputs.h"
#include "report/run_log.h"
#include "report/run_view.h"
#include "tests/packaging/csv_text.h"
#include "tests/reliability/log_check.h"
#include "tests/report/json_value.h"
#include "tests/report/report_logs.h"

namespace {

// Reads with the encoding guessed unless a test chooses one.
RunLog Read(const std::string& bytes, EncodingChoice encoding = EncodingChoice::Guess) {
  return ReadRunLog(bytes, encoding);
}

std::string ProblemsOf(const RunLog& log) {
  std::string all;
  for (const LogProblem& problem : log.problems) all += ProblemText(problem) + "\n";
  return all;
}

// The data the page embeds, read back as JSON.
JsonValue PageData(const std::string& page) {
  // Takes the text between the data element's opening tag and the next "</script>". This works
  // because the data never holds '<', as the page tests check.
  const std::string open = "<script type=\"application/json\" id=\"run-data\">";
  const std::size_t from = page.find(open);
  const std::size_t to = page.find("</script>", from);
  JsonValue data;
  std::string error;
  EXPECT_NE(from, std::string::npos);
  EXPECT_TRUE(ParseJson(page.substr(from + open.size(), to - from - open.size()), data, error))
      << error;
  return data;
}

JsonValue Trace(const RunLog& log) {
  JsonValue trace;
  std::string error;
  EXPECT_TRUE(ParseJson(TraceReport(log), trace, error)) << error;
  return trace;
}

// Picks the complete events ("X"), one per record, and skips the metadata events. The pointers
// point into trace, so the caller must keep trace alive as long as it uses them.
std::vector<const JsonValue*> CompleteEvents(const JsonValue& trace) {
  std::vector<const JsonValue*> events;
  for (const JsonValue& event : trace["traceEvents"].items)
    if (event["ph"].text == "X") events.push_back(&event);
  return events;
}

TEST(ReportRealLogs, ReadWholeAndConvertToTheCsvKeptBesideThem) {
  const struct {
    const char* name;
    std::size_t records;
    const char* encoding;
    LogPlatform platform;
  } cases[] = {
      {"linux-example", 8, "UTF-8", LogPlatform::Linux},
      {"linux-odd-names", 4, "UTF-8", LogPlatform::Linux},
      {"wine-odd-names", 3, "Windows-1252", LogPlatform::Windows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunLog log = Read(LogFixture(std::string(c.name) + ".log"));
    // Real logs read whole: no problems and no notes, the expected record count, an encoding that
    // was guessed, and a platform found from the log's contents.
    EXPECT_TRUE(log.problems.empty()) << ProblemsOf(log);
    EXPECT_TRUE(log.notes.empty());
    EXPECT_EQ(log.records.size(), c.records);
    EXPECT_EQ(log.encoding, c.encoding);
    EXPECT_TRUE(log.encodingGuessed);
    EXPECT_EQ(log.platform, c.platform);
    EXPECT_NE(log.runStart, 0u);
    // The save time is never before the run's start.
    EXPECT_GE(log.saved, log.runStart);
    // The CSV kept beside each log; for the Windows log with its one
    // Windows-1252 byte turned into UTF-8.
    EXPECT_EQ(CsvReport(log), LogFixture(std::string(c.name) + ".csv"));
  }
}

TEST(ReportRealLogs, TheExampleRunEndsAsItsWorkersWereToldAndNestsTheirChildren) {
  const RunLog log = Read(LogFixture("linux-example.log"));
  // Rows come in tree order: each parent, then its children one level deeper. row.record and
  // row.parent are indexes into log.records, and a negative parent marks a root.
  const RunView view = ViewOf(log);
  ASSERT_EQ(view.rows.size(), 8u);
  // Each sh worker with its sleep under it, in the order the log met them.
  const struct {
    int no, depth, parentNo;
    Outcome outcome;
    const char* ending;
  } expected[] = {
      {1, 0, 0, Outcome::NonZero, "exit 3"},
      {2, 1, 1, Outcome::Zero, "exit 0"},
      {3, 0, 0, Outcome::NonZero, "exit 5"},
      {4, 1, 3, Outcome::Zero, "exit 0"},
      {5, 0, 0, Outcome::Killed, "killed by signal 15 (SIGTERM)"},
      {6, 1, 5, Outcome::Zero, "exit 0"},
      {7, 0, 0, Outcome::Zero, "exit 0"},
      {8, 0, 0, Outcome::Running, "still running at the last save"},
  };
  for (std::size_t i = 0; i < 8; ++i) {
    const RecordView& row = view.rows[i];
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(log.records[row.record].no, expected[i].no);
    EXPECT_EQ(row.depth, expected[i].depth);
    EXPECT_EQ(row.parent < 0 ? 0 : log.records[row.parent].no, expected[i].parentNo);
    EXPECT_EQ(row.outcome, expected[i].outcome);
    EXPECT_EQ(row.ending, expected[i].ending);
    EXPECT_LE(row.from, row.to);
    EXPECT_GE(row.from, view.axisStart);
    EXPECT_LE(row.to, view.axisEnd);
  }
  // Still running: the bar reaches the save time.
  EXPECT_EQ(view.rows[7].to, log.saved);
  // count is indexed by the Outcome value, so the four counts add up to the 8 rows.
  EXPECT_EQ(view.count[static_cast<int>(Outcome::NonZero)], 2);
  EXPECT_EQ(view.count[static_cast<int>(Outcome::Killed)], 1);
  EXPECT_EQ(view.count[static_cast<int>(Outcome::Running)], 1);
  EXPECT_EQ(view.count[static_cast<int>(Outcome::Zero)], 4);
}

// PIDs are reused: a child belongs to the record of its parent's PID whose
// lifetime holds the child's start; a loop of parents hides nobody.
TEST(ReportTree, AChildBelongsToTheParentAliveAtItsStart) {
  // Records 1 and 2 both have PID 100. Child 3 starts at 12, within record 2's life from 10 to 20,
  // and child 4 starts at 3, within record 1's life from 0 to 5. Records 5 and 6 are each other's
  // parent: the first listed becomes a root and the other its child, so neither disappears. The
  // final zero byte marks the log as whole.
  const std::string log =
      std::string(TestHeader) + RecordLine({1, 10, 100, "Close", 0, At(0), At(5), "/bin/first"}) +
      RecordLine({2, 10, 100, "Close", 1, At(10), At(20), "/bin/second"}) +
      RecordLine({3, 100, 300, "Close", 0, At(12), At(13), "/bin/child-of-second"}) +
      RecordLine({4, 100, 400, "Close", 0, At(3), At(4), "/bin/child-of-first"}) +
      RecordLine({5, 600, 500, "Close", 0, At(1), At(2), "/bin/loop-a"}) +
      RecordLine({6, 500, 600, "Close", 0, At(1), At(2), "/bin/loop-b"}) + std::string(1, '\0');
  const RunLog read = Read(log);
  ASSERT_EQ(read.records.size(), 6u) << ProblemsOf(read);
  const RunView view = ViewOf(read);
  ASSERT_EQ(view.rows.size(), 6u);
  std::vector<std::string> order;
  for (const RecordView& row : view.rows)
    order.push_back(std::string(row.depth, '+') + read.records[row.record].path);
  // Record 4 is listed after 3, yet it sits under the first PID 100 life, because rows follow the
  // tree, not the listing.
  EXPECT_EQ(order,
            (std::vector<std::string>{"/bin/first", "+/bin/child-of-first", "/bin/second",
                                      "+/bin/child-of-second", "/bin/loop-a", "+/bin/loop-b"}));
}

// Every way the log's PIDs and times can meet: each child's parent as the
// reports have always chosen it, on a log small enough to read.
TEST(ReportTree, ReusedPidsKeepTheParentsTheyAlwaysHad) {
  // Some worked choices. Record 8 has no start, so it takes the latest-started life of PID 100,
  // which is 9 at 30. Record 11 starts at 7, where the timed life 12 (6 to 8) beats the untimed
  // 10. Record 13 starts at 9, after 12 has ended, so only 10 is left. Record 16 starts at 82,
  // just as 17 ends, and that still counts. Record 20 starts at 90, after 17 has ended, so it is a
  // root.
  const struct {
    LineFields line;
    int parentNo;  // 0 for a root
    const char* why;
  } records[] = {
      {{1, 1, 100, "Close", 0, At(0), At(5), "/bin/a"}, 0, "PID 100, first life"},
      {{2, 1, 100, "Close", 0, At(10), At(20), "/bin/b"}, 0, "PID 100, second life"},
      {{3, 100, 300, "Close", 0, At(12), At(13), "/bin/c"}, 2, "the life alive at its start"},
      {{4, 100, 400, "Close", 0, At(3), At(4), "/bin/d"}, 1, "an earlier life, listed later"},
      {{5, 1, 100, "Open ", 0, At(10), 0, "/bin/e"}, 0, "a third life, still running"},
      {{6, 100, 600, "Close", 0, At(25), At(26), "/bin/f"}, 5, "the only life not yet ended"},
      {{7, 100, 700, "Close", 0, At(15), At(16), "/bin/g"}, 2, "equal starts: the first listed"},
      {{8, 100, 800, "NA   ", 0, 0, 0, "/bin/h"}, 9, "no start: the latest started life"},
      {{9, 1, 100, "Close", 0, At(30), At(40), "/bin/i"}, 0, "a fourth life, listed after"},
      {{10, 1, 1000, "NA   ", 0, 0, 0, "/bin/j"}, 0, "never watched: no times"},
      {{11, 1000, 1100, "Close", 0, At(7), At(8), "/bin/k"}, 12, "a timed life beats none"},
      {{12, 1, 1000, "Close", 0, At(6), At(8), "/bin/l"}, 0, "PID 1000 with times"},
      {{13, 1000, 1300, "Close", 0, At(9), At(10), "/bin/m"}, 10, "only the untimed life left"},
      {{14, 1700, 1700, "Close", 0, At(50), At(51), "/bin/n"}, 15, "never its own parent"},
      {{15, 1, 1700, "Close", 0, At(45), At(60), "/bin/o"}, 0, "PID 1700's other life"},
      {{16, 2100, 2200, "Close", 0, At(82), At(83), "/bin/p"}, 17, "started as its parent ended"},
      {{17, 1, 2100, "Close", 0, At(80), At(82), "/bin/q"}, 0, "a parent listed after"},
      {{18, 2000, 1900, "Close", 0, At(70), At(71), "/bin/r"}, 0, "a loop: the first listed"},
      {{19, 1900, 2000, "Close", 0, At(70), At(71), "/bin/s"}, 18, "the loop's other member"},
      {{20, 2100, 2300, "Close", 0, At(90), At(91), "/bin/t"}, 0, "PID 2100 had ended by then"},
  };
  std::string log = TestHeader;
  for (const auto& r : records) log += RecordLine(r.line);
  // The zero byte goes once, after all the lines.
  const RunLog read = Read(log + std::string(1, '\0'));
  ASSERT_EQ(read.records.size(), std::size(records)) << ProblemsOf(read);
  const RunView view = ViewOf(read);
  ASSERT_EQ(view.rows.size(), std::size(records));
  for (const RecordView& row : view.rows) {
    // row.record works as an index into this table because the reader keeps the records in the
    // order they were written.
    const auto& expected = records[row.record];
    SCOPED_TRACE(std::to_string(expected.line.no) + ": " + expected.why);
    EXPECT_EQ(row.parent < 0 ? 0 : read.records[row.parent].no, expected.parentNo);
  }
}

// Apart from the path, every line is the same. The path's form alone tells the reader which
// platform wrote the log, and so how the same number is read: 137 is a signal on Linux but a plain
// code on Windows.
TEST(ReportOutcomes, ExitCodesReadByTheWriterPlatform) {
  const struct {
    const char* what;
    const char* path;
    const char* handleState;
    std::uint32_t code;
    Outcome outcome;
    const char* ending;
  } cases[] = {
      {"Linux: SIGKILL", "/bin/x", "Close", 137, Outcome::Killed, "killed by signal 9 (SIGKILL)"},
      {"Linux: 128 itself is an exit code", "/bin/x", "Close", 128, Outcome::NonZero, "exit 128"},
      {"Linux: no source told the code", "/bin/x", "Close", 0xFFFF, Outcome::Unknown,
       "ended, exit code unknown (0xFFFF)"},
      {"never opened", "/bin/x", "NA   ", 0, Outcome::Unknown, "never watched: no exit code"},
      {"Windows: Ctrl+C", "C:\\x.exe", "Close", 0xC000013A, Outcome::Killed,
       "ended by an exception (Ctrl+C)"},
      {"Windows: access violation", "C:\\x.exe", "Close", 0xC0000005, Outcome::Killed,
       "ended by an exception (access violation)"},
      {"Windows: 137 is a plain code", "C:\\x.exe", "Close", 137, Outcome::NonZero, "exit 137"},
      {"Windows: 0xFFFF is a plain code", "C:\\x.exe", "Close", 0xFFFF, Outcome::NonZero,
       "exit 65535"},
      {"Windows: still active", "C:\\x.exe", "Close", 259, Outcome::Unknown,
       "ended, exit code unknown (259, STILL_ACTIVE)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = std::string(TestHeader) +
                            RecordLine({1, 1, 2, c.handleState, c.code, At(1), At(2), c.path}) +
                            std::string(1, '\0');
    const RunLog read = Read(log);
    ASSERT_EQ(read.records.size(), 1u) << ProblemsOf(read);
    const RunView view = ViewOf(read);
    EXPECT_EQ(view.rows[0].outcome, c.outcome);
    EXPECT_EQ(view.rows[0].ending, c.ending);
  }
}

// A lost close: the code the check before the save read is the one that counts.
TEST(ReportOutcomes, ALostCloseEndsWithItsEndExitCode) {
  // The handle is still Open and LostClose is Yes. ExitCode is 0 and EndExitCode is 0x86, which is
  // 134. That number is above 128, so, like 137 in the outcome test, it is read as killed, and the
  // end code replaces the 0.
  const std::string line =
      "No:1   , Valid=Yes, LostClose=Yes, Handle=Open , ParentID=00000010, ProcessID=00000020, "
      "Handle=00000040, SubProcessNo=0   , ExitCode=00000000, EndExitCode=00000086, "
      "tStart=01DD8982 A95954D5, tEnd=01DD8982 AA8C6D93, tUseTime=0M:2S, FilePathName=/bin/x\r\n";
  const RunLog log = Read(std::string(TestHeader) + line + std::string(1, '\0'));
  ASSERT_EQ(log.records.size(), 1u) << ProblemsOf(log);
  const RunView view = ViewOf(log);
  EXPECT_EQ(view.rows[0].outcome, Outcome::Killed);
  EXPECT_EQ(view.rows[0].code, 0x86u);
}

// A line as RecordLine writes it with one piece changed, as damage or a
// rarer state of the writer leaves it.
std::string Edited(std::string line, const std::string& from, const std::string& to) {
  // Replaces only the first match. A missing text fails the test and leaves the line as it was, so
  // the mistake is reported instead of passing unnoticed.
  const std::size_t at = line.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

// The CSV as a spreadsheet reads it: each column where the header puts it
// whatever a damaged log holds, no copied text that runs as a formula, and
// each end as the page reads it.
TEST(ReportCsv, ColumnsHoldWhateverTheLogHoldsAndEndsReadAsThePageReadsThem) {
  const LineFields exited{1, 16, 32, "Close", 3, At(1), At(2), "/bin/x"};
  // EndExitCode goes just before tStart, where the writer puts it (see the lost-close line above).
  // Its value is 0x8F, which is 143.
  const std::string lostClose =
      Edited(Edited(RecordLine({1, 16, 32, "Open ", 0, At(1), At(3), "/bin/x"}), "LostClose=No ",
                    "LostClose=Yes"),
             "tStart=", "EndExitCode=0000008F, tStart=");
  const struct {
    const char* what;
    std::string line;
    // Damaged fields stay in their own column whatever commas or quotes they hold. A text starting
    // with =, +, - or @ gains a leading apostrophe, but a sign later in a text does not. The
    // Ending column uses one word per outcome, and FinalExitCode is empty when the code is unknown
    // or the record is still running.
    std::vector<std::pair<std::string, std::string>> cells;  // column, value
  } cases[] = {
      {"a damaged Valid with a comma",
       Edited(RecordLine(exited), "Valid=Yes", "Valid=Y,es"),
       {{"Valid", "Y,es"}, {"ProcessID", "32"}, {"FilePathName", "/bin/x"}, {"Ending", "exit"}}},
      {"a damaged handle state with a quote and a comma",
       Edited(RecordLine(exited), "Handle=Close", "Handle=Cl\"o,se"),
       {{"HandleState", "Cl\"o,se"}, {"ParentID", "16"}, {"Ending", "unknown"}}},
      {"a damaged Valid that is a formula",
       Edited(RecordLine(exited), "Valid=Yes", "Valid==1+2"),
       {{"Valid", "'=1+2"}, {"LostClose", "No"}}},
      {"a name that is a formula",
       RecordLine({1, 16, 32, "Close", 0, At(1), At(2), "=HYPERLINK(\"http://x/\",\"y\")"}),
       {{"FilePathName", "'=HYPERLINK(\"http://x/\",\"y\")"}}},
      {"a name that starts with +",
       RecordLine({1, 16, 32, "Close", 0, At(1), At(2), "+1+2"}),
       {{"FilePathName", "'+1+2"}}},
      {"a name that starts with -",
       RecordLine({1, 16, 32, "Close", 0, At(1), At(2), "-2+3"}),
       {{"FilePathName", "'-2+3"}}},
      {"a name that starts with @",
       RecordLine({1, 16, 32, "Close", 0, At(1), At(2), "@SUM(A1)"}),
       {{"FilePathName", "'@SUM(A1)"}}},
      {"a formula sign later in a name",
       RecordLine({1, 16, 32, "Close", 0, At(1), At(2), "a=1"}),
       {{"FilePathName", "a=1"}}},
      {"a lost close",
       lostClose,
       {{"ExitCode", "0"}, {"EndExitCode", "143"}, {"FinalExitCode", "143"}, {"Ending", "signal"}}},
      {"still running",
       RecordLine({1, 16, 32, "Open ", 0, At(1), 0, "/bin/x"}),
       {{"ExitCode", "0"}, {"FinalExitCode", ""}, {"Ending", "running"}}},
      {"killed by a signal",
       RecordLine({1, 16, 32, "Close", 137, At(1), At(2), "/bin/x"}),
       {{"FinalExitCode", "137"}, {"Ending", "signal"}}},
      {"an exit code", RecordLine(exited), {{"FinalExitCode", "3"}, {"Ending", "exit"}}},
      {"never watched",
       RecordLine({1, 16, 32, "NA   ", 0, 0, 0, "/bin/x"}),
       {{"FinalExitCode", ""}, {"Ending", "unknown"}}},
      {"no source told the code",
       RecordLine({1, 16, 32, "Close", 0xFFFF, At(1), At(2), "/bin/x"}),
       {{"ExitCode", "65535"}, {"FinalExitCode", ""}, {"Ending", "unknown"}}},
      {"a Windows exception",
       RecordLine({1, 16, 32, "Close", 0xC0000005, At(1), At(2), "C:\\x.exe"}),
       {{"FinalExitCode", "3221225477"}, {"Ending", "signal"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunLog log = Read(std::string(TestHeader) + c.line + std::string(1, '\0'));
    ASSERT_EQ(log.records.size(), 1u) << ProblemsOf(log);
    const std::string csv = CsvReport(log);
    std::vector<CsvRow> rows;
    ASSERT_TRUE(ParseCsv(csv, rows)) << csv;
    ASSERT_EQ(rows.size(), 2u) << csv;
    // Every row is as wide as the header, so no stray comma shifted a column.
    for (const CsvRow& row : rows) ASSERT_EQ(row.size(), rows[0].size()) << csv;
    for (const auto& [column, value] : c.cells) {
      // Columns are found by their header name, so these checks do not depend on the column order.
      const auto at = std::find(rows[0].begin(), rows[0].end(), column);
      ASSERT_NE(at, rows[0].end()) << column;
      EXPECT_EQ(rows[1][at - rows[0].begin()], value) << column;
    }
  }
}

TEST(ReportDamagedLogs, WhatCanBeReadIsReportedAndTheRestNamedByLine) {
  const std::string whole = LogFixture("linux-example.log");
  // The fixture without its final zero byte, so each case decides for itself whether the log ends
  // whole.
  const std::string text = whole.substr(0, whole.size() - 1);
  const std::size_t lastLine = text.rfind("No:8");
  const std::size_t thirdLine = text.find("No:3");
  const struct {
    const char* what;
    std::string bytes;
    std::size_t records;
    const char* problem;  // the start of the one problem named
  } cases[] = {
      {"cut inside the last record's pieces", text.substr(0, lastLine + 40), 7,
       "line 9: the log is cut short here: "},
      {"cut inside the last record's path", text.substr(0, text.size() - 10), 8,
       "line 9: the log is cut short in this record"},
      {"cut after a whole line", text.substr(0, lastLine), 7,
       "the log has no terminating zero byte: cut short?"},
      {"a line that does not parse",
       text.substr(0, thirdLine) + "No:3   , Valid=Yes, garbage\r\n" + text.substr(thirdLine) +
           std::string(1, '\0'),
       8, "line 4: no FilePathName"},
      {"a stray line",
       text.substr(0, thirdLine) + "hello\r\n" + text.substr(thirdLine) + std::string(1, '\0'), 8,
       "line 4: not a record: hello"},
      {"an older revision",
       " Tolvane Utility, Rev: 1.0.0.1" + text.substr(text.find(", Start")) + std::string(1, '\0'),
       8, "line 1: written by Tolvane Rev 1.0.0.1"},
      {"no header", text.substr(text.find("No:1")) + std::string(1, '\0'), 8,
       "line 1: no header line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunLog log = Read(c.bytes);
    EXPECT_EQ(log.records.size(), c.records);
    ASSERT_EQ(log.problems.size(), 1u) << ProblemsOf(log);
    EXPECT_EQ(ProblemText(log.problems[0]).rfind(c.problem, 0), 0u) << ProblemsOf(log);
    // Each damaged log still counts as read, unlike the inputs checked at the end.
    EXPECT_FALSE(NothingRead(log));
    // Every output is still made of what was read.
    EXPECT_EQ(PageData(HtmlReport(log, "x"))["rows"].items.size(), c.records);
    EXPECT_EQ(CompleteEvents(Trace(log)).size(), c.records);
    // The page shows the start of the problem's own text.
    EXPECT_NE(HtmlReport(log, "x").find(ProblemText(log.problems[0]).substr(0, 12)),
              std::string::npos);
  }
  // An empty input, a lone zero byte, a header with no records, and a few bytes that are no log at
  // all: none of these yields anything.
  for (const std::string& nothing : {std::string(), std::string("\0", 1), std::string(TestHeader),
                                     std::string("MZ\x90\x00\x03", 5)}) {
    EXPECT_TRUE(NothingRead(Read(nothing)));
  }
}

TEST(ReportDamagedLogs, NotesAfterTheRecordsArePartOfTheLog) {
  const std::string whole = LogFixture("linux-example.log");
  const std::string text = whole.substr(0, whole.size() - 1);
  const struct {
    const char* appended;
    const char* note;
  } cases[] = {
      {"Data array is out of memory!!\n", "Data array is out of memory!!"},
      {"\n  WARNING: blFileSave(): Create file failed with error 30 (Read-only file system)",
       "WARNING: blFileSave(): Create file failed with error 30 (Read-only file system)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The note sits between the last record and the zero byte.
    const std::string bytes = text + c.appended + std::string(1, '\0');
    // A whole log with its note, as the reliability suites define one.
    const LogCheck check = CheckLog(bytes);
    // CheckLog, from the reliability suites, must agree that a log with a note is whole, and it
    // keeps the note exactly as appended.
    EXPECT_TRUE(check.whole) << check.problem;
    EXPECT_EQ(check.note, c.appended);
    const RunLog log = Read(bytes);
    EXPECT_TRUE(log.problems.empty()) << ProblemsOf(log);
    EXPECT_EQ(log.records.size(), 8u);
    // The reader trims the note's surrounding line breaks and spaces.
    EXPECT_EQ(log.notes, std::vector<std::string>{c.note});
    // A note adds no row and no column, so the CSV is unchanged.
    EXPECT_EQ(CsvReport(log), LogFixture("linux-example.csv"));
    EXPECT_NE(HtmlReport(log, "x").find(c.note), std::string::npos);
    // The trace carries the note under otherData, numbered from 1.
    EXPECT_EQ(Trace(log)["otherData"]["note1"].text, c.note);
  }
}

// Names with what each output treats specially: the CSV's comma and quote,
// HTML's < & " ', JSON's quote and backslash, and text beyond ASCII, from a
// Linux log (UTF-8) and a Windows log (Windows-1252, from a run under Wine).
TEST(ReportOddNames, EveryOutputKeepsTheNameExactAndItsOwnSyntaxWhole) {
  const std::string linuxOdd = "/work/wt/report/build/samples/odd/a, \"q\" <&> \xC3\xA9";
  const std::string crafted = "C:\\a\\b \"q\" <script>&amp; \xE9\x80\\x.exe";
  const struct {
    const char* what;
    std::string bytes;
    std::string path;  // a record's, in UTF-8
  } cases[] = {
      {"a real Linux run", LogFixture("linux-odd-names.log"),
       linuxOdd + "/sl,eep \"<&>\" \xC3\xA9"},
      {"a real run under Wine", LogFixture("wine-odd-names.log"),
       "Z:\\work\\wt\\report\\build\\samples\\wine2\\odd, & '\xC3\xA9' launcher.exe"},
      {"a crafted Windows-1252 name",
       std::string(TestHeader) + RecordLine({1, 1, 2, "Close", 4, At(1), At(2), crafted}) +
           std::string(1, '\0'),
       "C:\\a\\b \"q\" <script>&amp; \xC3\xA9\xE2\x82\xAC\\x.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunLog log = Read(c.bytes);
    ASSERT_FALSE(log.records.empty()) << ProblemsOf(log);
    const RunView view = ViewOf(log);
    const RecordView* named = nullptr;
    // Finds the row by its exact path. If several rows matched, the last would be kept.
    for (const RecordView& row : view.rows)
      if (log.records[row.record].path == c.path) named = &row;
    ASSERT_NE(named, nullptr);

    const std::string page = HtmlReport(log, "x");
    // HTML: never the raw name; a failure's name in the list, escaped.
    EXPECT_EQ(page.find(c.path), std::string::npos);
    std::string escaped;
    for (const char ch : c.path) {
      if (ch == '&')
        escaped += "&amp;";
      else if (ch == '<')
        escaped += "&lt;";
      else if (ch == '>')
        escaped += "&gt;";
      else if (ch == '"')
        escaped += "&quot;";
      else if (ch == '\'')
        escaped += "&#39;";
      else
        escaped += ch;
    }
    // Only failures, with a nonzero exit or a kill, are listed with the name followed by its PID.
    if (named->outcome == Outcome::NonZero || named->outcome == Outcome::Killed) {
      EXPECT_NE(page.find(escaped + " <span class=\"muted\">PID"), std::string::npos);
    }
    // The embedded data: no "<" at all, so no "</script>" can end it early,
    // and the exact name back.
    const std::size_t data = page.find("id=\"run-data\">");
    const std::size_t dataEnd = page.find("</script>", data);
    // 14 is the length of "id=\"run-data\">", so the substring is exactly the data between the tag
    // and its end.
    EXPECT_EQ(page.substr(data + 14, dataEnd - data - 14).find('<'), std::string::npos);
    bool found = false;
    const JsonValue pageData = PageData(page);
    for (const JsonValue& row : pageData["rows"].items) found |= row["path"].text == c.path;
    EXPECT_TRUE(found);
    // The trace: the exact name in the event's arguments.
    found = false;
    const JsonValue trace = Trace(log);
    for (const JsonValue* event : CompleteEvents(trace))
      found |= (*event)["args"]["path"].text == c.path;
    EXPECT_TRUE(found);
    // The CSV: the name in one quoted field, its quotes doubled.
    std::string quoted = "\"";
    for (const char ch : c.path) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    // The field is followed by a comma, so the path column is not the CSV's last.
    EXPECT_NE(CsvReport(log).find("," + quoted + "\","), std::string::npos);
  }
}

TEST(ReportMessages, ControlsAndBrokenUtf8ReachTheTerminalAsEscapes) {
  const struct {
    const char* what;
    std::string text, shown;
  } cases[] = {
      {"an escape sequence", "a\x1b[2Jb", "a\\x1b[2Jb"},
      {"a bell, a delete, a tab and a line break", "\a\x7f\t\n", "\\x07\\x7f\\x09\\x0a"},
      {"a C1 control in UTF-8 (CSI)",
       "\xC2\x9B"
       "2J",
       "\\xc2\\x9b2J"},
      {"a byte that is not UTF-8", "Tolvane\xFF.log", "Tolvane\\xff.log"},
      {"a sequence cut short", "a\xE2\x82", "a\\xe2\\x82"},
      {"an overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
      {"a surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
      {"text beyond ASCII and a no-break space", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
      {"a Windows path", "C:\\x\\Tolvane0.log", "C:\\x\\Tolvane0.log"},
  };
  // Controls, including a C1 control written in UTF-8, and bytes that do not form valid UTF-8 come
  // out as \xNN, one per byte and in lower case. Valid text beyond ASCII, including a no-break
  // space, passes through unchanged. Tab and line break are escaped too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TerminalText(c.text), c.shown);
  }
}

TEST(ReportEncoding, TheGuessCanBeOverruled) {
  const std::string wine = LogFixture("wine-odd-names.log");
  const std::string linux = LogFixture("linux-odd-names.log");
  // Read as UTF-8, the Windows log's lone high byte becomes the replacement character.
  EXPECT_NE(Read(wine, EncodingChoice::Utf8).records[0].path.find("'\xEF\xBF\xBD'"),
            std::string::npos);  // the lone byte as U+FFFD
  // Read as Windows-1252, each byte of a two-byte UTF-8 character becomes a character of its own.
  EXPECT_NE(Read(linux, EncodingChoice::Windows1252).records[1].path.find("\xC3\x83\xC2\xA9"),
            std::string::npos);  // é read byte by byte
  // Choosing the encoding clears encodingGuessed. When the encoding was guessed, the page says
  // which one it read.
  EXPECT_FALSE(Read(linux, EncodingChoice::Utf8).encodingGuessed);
  EXPECT_NE(HtmlReport(Read(wine), "x").find("read as Windows-1252"), std::string::npos);
}

// What Perfetto and chrome://tracing need of every event, one complete event
// per record, and rows laid out so that children sit under their parent.
TEST(ReportTrace, CompleteEventsWithTheRequiredFieldsNestedByParent) {
  for (const char* name : {"linux-example.log", "wine-odd-names.log", "linux-odd-names.log"}) {
    SCOPED_TRACE(name);
    const RunLog log = Read(LogFixture(name));
    const JsonValue trace = Trace(log);
    ASSERT_TRUE(trace.Has("traceEvents"));
    for (const JsonValue& event : trace["traceEvents"].items) {
      // Every event, complete or metadata, needs ph, pid, tid and name, with the types checked
      // below.
      for (const char* field : {"ph", "pid", "tid", "name"}) EXPECT_TRUE(event.Has(field)) << field;
      EXPECT_EQ(event["pid"].kind, JsonValue::Number);
      EXPECT_EQ(event["tid"].kind, JsonValue::Number);
      EXPECT_EQ(event["name"].kind, JsonValue::String);
      EXPECT_TRUE(event["ph"].text == "X" || event["ph"].text == "M") << event["ph"].text;
    }
    const std::vector<const JsonValue*> events = CompleteEvents(trace);
    ASSERT_EQ(events.size(), log.records.size());
    const RunView view = ViewOf(log);
    // Indexed by record number, so the vectors need one slot more than the count. Like
    // log.records[no - 1] below, this relies on the records being numbered 1 to n in order.
    std::vector<double> tidOfNo(log.records.size() + 1), pidOfNo(log.records.size() + 1);
    for (std::size_t i = 0; i < events.size(); ++i) {
      const JsonValue& e = *events[i];
      ASSERT_EQ(e["ts"].kind, JsonValue::Number);
      ASSERT_EQ(e["dur"].kind, JsonValue::Number);
      EXPECT_GE(e["ts"].number, 0);
      EXPECT_GE(e["dur"].number, 0);
      const int no = static_cast<int>(e["args"]["No"].number);
      tidOfNo[no] = e["tid"].number;
      pidOfNo[no] = e["pid"].number;
      const LogRecord& r = log.records[no - 1];
      EXPECT_EQ(e["args"]["ProcessID"].number, r.processId);
      EXPECT_EQ(e["args"]["ParentID"].number, r.parentId);
      EXPECT_EQ(e["args"]["path"].text, r.path);
      // Microseconds: the record's own run time, where it has one.
      if (r.end != 0 && r.start != 0) {
        // The times are 100-nanosecond ticks, so dividing by 10 gives microseconds. For example,
        // 20,000,000 ticks is 2,000,000 µs.
        EXPECT_NEAR(e["dur"].number, (r.end - r.start) / 10.0, 0.05);
      }
    }
    // A child shares its parent's pid and has a larger tid, so its track comes after its parent's
    // in the same group.
    for (const RecordView& row : view.rows) {
      if (row.parent < 0) continue;
      const int no = log.records[row.record].no, parentNo = log.records[row.parent].no;
      EXPECT_EQ(pidOfNo[no], pidOfNo[parentNo]);
      EXPECT_GT(tidOfNo[no], tidOfNo[parentNo]);
    }
  }
}

}  // namespace
