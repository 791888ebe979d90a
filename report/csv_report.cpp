#include "report/command_text.h"
#include "report/escape_text.h"
#include "report/outputs.h"
#include "report/run_view.h"
#include "report/time_text.h"

namespace {

// The Ending column: how the process ended, in one word a filter can match.
// On Windows "signal" is an exception or a console break, as the page
// colours it.
const char* EndingWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::Zero:
    case Outcome::NonZero:
      return "exit";
    case Outcome::Killed:
      return "signal";
    case Outcome::Running:
      return "running";
    case Outcome::Unknown:
      break;
  }
  return "unknown";
}

}  // namespace

// The columns up to FilePathName are the log's fields as the earlier
// converter wrote them; what is read from them comes after, so that a sheet
// that picks columns by position still finds its own. CommandLine comes
// last, and only with the record beside the log, so that a log alone still
// converts as it always has.
std::string CsvReport(const RunLog& log) {
  std::string out =
      "No,Valid,LostClose,HandleState,ParentID,ProcessID,Handle,SubProcessNo,ExitCode,EndExitCode,"
      "tStart,tEnd,tUseTime,FilePathName,FinalExitCode,Ending";
  out += log.recordRead ? ",CommandLine\n" : "\n";
  for (std::size_t i = 0; i < log.records.size(); ++i) {
    const LogRecord& r = log.records[i];
    RecordView end;
    ClassifyEnd(r, log.platform, end);
    out += std::to_string(r.no) + "," + CsvField(r.valid) + "," + CsvField(r.lostClose) + "," +
           CsvField(r.handleState) + "," + std::to_string(r.parentId) + "," +
           std::to_string(r.processId) + "," + std::to_string(r.handle) + "," +
           std::to_string(r.subProcessNo) + "," + std::to_string(r.exitCode) + "," +
           (r.hasEndExitCode ? std::to_string(r.endExitCode) : std::string()) + "," +
           IsoTime(r.start) + "," + IsoTime(r.end) + "," + SecondsBetween(r.start, r.end) + "," +
           CsvField(r.path) + "," + (CodeKnown(end.outcome) ? std::to_string(end.code) : "") + "," +
           EndingWord(end.outcome);
    if (log.recordRead) {
      out += ',';
      out += CsvField(CommandLineOf(log, i));
    }
    out += "\n";
  }
  return out;
}
