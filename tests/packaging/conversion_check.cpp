#include "tests/packaging/conversion_check.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/packaging/csv_text.h"
#include "tests/packaging/log_reading.h"

const char* const CsvHeader =
    "No,Valid,LostClose,HandleState,ParentID,ProcessID,Handle,SubProcessNo,ExitCode,"
    "EndExitCode,tStart,tEnd,tUseTime,FilePathName,FinalExitCode,Ending";

CommandResult ConvertLog(const std::string& logPath) {
  return RunCommand(Quoted(TOLVANE_BUILD_DIR "/tolvane-report") + " --csv " + Quoted(logPath));
}

void ExpectCsvDescribesLog(const std::string& log, const std::string& csv) {
  std::vector<CsvRow> rows;
  ASSERT_TRUE(ParseCsv(csv, rows)) << csv;
  const std::vector<LoggedRecord> records = LoggedRecords(log);
  ASSERT_FALSE(records.empty()) << log;
  ASSERT_EQ(rows.size(), records.size() + 1) << csv;
  std::vector<CsvRow> header;
  ParseCsv(CsvHeader, header);
  // A run writes its record beside the log, and with it the CSV ends in the
  // command line; the columns before it are the same.
  const bool withCommand = !rows[0].empty() && rows[0].back() == "CommandLine";
  if (withCommand) header[0].push_back("CommandLine");
  EXPECT_EQ(rows[0], header[0]);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const LoggedRecord& r = records[i];
    SCOPED_TRACE("record " + r.no);
    const std::string endExitCode =
        r.endExitCode.empty() ? "" : std::to_string(std::stoul(r.endExitCode, nullptr, 16));
    // A spreadsheet would run a path that starts like a formula.
    const bool formula =
        !r.filePathName.empty() && std::string("=+-@").find(r.filePathName[0]) != std::string::npos;
    const CsvRow expected = {r.no,
                             r.valid,
                             r.lostClose,
                             r.handleState,
                             std::to_string(r.parentId),
                             std::to_string(r.processId),
                             std::to_string(r.handle),
                             r.subProcessNo,
                             std::to_string(r.exitCode),
                             endExitCode,
                             IsoTime(r.start),
                             IsoTime(r.end),
                             Seconds(r.start, r.end),
                             (formula ? "'" : "") + r.filePathName};
    const CsvRow& row = rows[i + 1];
    ASSERT_EQ(row.size(), expected.size() + (withCommand ? 3 : 2));
    EXPECT_EQ(CsvRow(row.begin(), row.begin() + expected.size()), expected);
    // How it ended: a process open without a lost close's code was still
    // running; one that ended has the code its close or the lost close read.
    const std::string& finalCode = row[expected.size()];
    const std::string& ending = row[expected.size() + 1];
    EXPECT_EQ(ending == "running", r.handleState == "Open" && r.endExitCode.empty()) << ending;
    if (ending == "exit" || ending == "signal") {
      EXPECT_EQ(finalCode, endExitCode.empty() ? std::to_string(r.exitCode) : endExitCode);
    } else {
      EXPECT_EQ(finalCode, "");
    }
  }
}
