#include "report/escape_text.h"
#include "report/file_time.h"
#include "report/outputs.h"

std::string CsvReport(const RunLog& log) {
  std::string out =
      "No,Valid,LostClose,HandleState,ParentID,ProcessID,Handle,SubProcessNo,ExitCode,EndExitCode,"
      "tStart,tEnd,tUseTime,FilePathName\n";
  for (const LogRecord& r : log.records) {
    out += std::to_string(r.no) + "," + r.valid + "," + r.lostClose + "," + r.handleState + "," +
           std::to_string(r.parentId) + "," + std::to_string(r.processId) + "," +
           std::to_string(r.handle) + "," + std::to_string(r.subProcessNo) + "," +
           std::to_string(r.exitCode) + "," +
           (r.hasEndExitCode ? std::to_string(r.endExitCode) : std::string()) + "," +
           IsoTime(r.start) + "," + IsoTime(r.end) + "," + SecondsBetween(r.start, r.end) + "," +
           CsvQuoted(r.path) + "\n";
  }
  return out;
}
