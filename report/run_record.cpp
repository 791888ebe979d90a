/*
 * Fills RunLog::commandLines from the JSON-lines record beside a log, so it must run after the
 * log's records are read, because the vector is sized from them. Each line is parsed on its own. A
 * "run" line is expected first and "process" lines after it. Each process line is matched to a
 * record by "no" and kept only where "pid" equals that record's ProcessID. Lines that fail are
 * named by line number in recordProblems, and counts of unmatched lines end in one problem for the
 * whole record.
 */
#include "report/run_record.h"

#include <map>

#include "report/json_line.h"

namespace {

// Only a string "type" counts: a missing or non-string one gives "", any other string gives "?",
// and the caller treats both as neither a run nor a process line.
const char* TypeOf(const JsonItem& line) {
  const JsonItem* type = MemberOf(line, "type");
  if (type == nullptr || type->kind != JsonKind::String) return "";
  return type->text == "run" ? "run" : type->text == "process" ? "process" : "?";
}

// The words of a process line; false, with why, when "args" is neither an
// array of strings nor null, or "args_cut" no boolean.
bool ReadWords(const JsonItem& line, CommandLine& command, std::string& why) {
  const JsonItem* args = MemberOf(line, "args");
  const JsonItem* cut = MemberOf(line, "args_cut");
  // The comma expressions set why and return false; "args" is required, but a null "args_cut"
  // passes as if it were absent.
  if (args == nullptr) return why = "no \"args\"", false;
  if (cut != nullptr && cut->kind != JsonKind::Bool && cut->kind != JsonKind::Null)
    return why = "\"args_cut\" is not true or false", false;
  // A null "args" is accepted yet leaves known false, so the record matches but shows no command
  // line; "args_cut" is then not read.
  if (args->kind == JsonKind::Null) return true;
  if (args->kind != JsonKind::Array) return why = "\"args\" is not a list of words", false;
  for (const JsonItem& word : args->items) {
    if (word.kind != JsonKind::String) return why = "\"args\" holds something not a word", false;
    command.words.push_back(word.text);
  }
  // known is set only once every item has proved a string; on failure the caller drops command,
  // words and all.
  command.known = true;
  command.cut = cut != nullptr && cut->boolean;
  return true;
}

}  // namespace

void ReadRunRecord(const std::string& bytes, RunLog& log) {
  log.recordRead = true;
  // One empty entry per record, set before any early return, so commandLines can be indexed by
  // record index even when the record is empty or matches nothing.
  log.commandLines.assign(log.records.size(), CommandLine());
  if (bytes.empty()) {
    log.recordProblems.push_back({0, "the record is empty"});
    return;
  }
  std::map<long long, std::size_t> byNumber;
  // emplace keeps the first index for a No that the log lists twice.
  for (std::size_t i = 0; i < log.records.size(); ++i) byNumber.emplace(log.records[i].no, i);
  std::map<long long, int> seen;  // process line by record number
  // Every line but the run line stands for a process, read or not, so that
  // a damaged line is not taken for a sign of another run.
  std::size_t processes = 0, otherPid = 0, unknownNumber = 0;
  bool runLine = false, firstRead = false;
  int number = 0;
  // A final newline ends the loop without an extra empty line: for "a\nb\n" the second line ends
  // at 3 and from becomes 4, the size.
  for (std::size_t from = 0; from < bytes.size();) {
    std::size_t to = bytes.find('\n', from);
    if (to == std::string::npos) to = bytes.size();
    std::string text = bytes.substr(from, to - from);
    from = to + 1;
    ++number;
    // Drops the carriage return of CRLF line ends before parsing.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    ++processes;
    JsonItem line;
    std::string why;
    if (!ReadJsonLine(text, line, why)) {
      log.recordProblems.push_back({number, "does not parse: " + why});
      continue;
    }
    if (number == 1) firstRead = true;
    const std::string type = line.kind == JsonKind::Object ? TypeOf(line) : "";
    if (type == "run") {
      // A later run line is reported yet still not counted as a process.
      if (number != 1) log.recordProblems.push_back({number, "a second run line"});
      runLine = true;
      --processes;
      continue;
    }
    if (type != "process") {
      log.recordProblems.push_back({number, "neither a run nor a process line"});
      continue;
    }
    long long no = 0, pid = 0;
    const JsonItem* noItem = MemberOf(line, "no");
    const JsonItem* pidItem = MemberOf(line, "pid");
    CommandLine command;
    // A No must be a whole number from 1 and a PID a whole number from 0; either failing drops the
    // line, which still counts in processes.
    if (noItem == nullptr || !WholeNumberOf(*noItem, no) || no < 1) {
      log.recordProblems.push_back({number, "no record number (\"no\")"});
      continue;
    }
    if (pidItem == nullptr || !WholeNumberOf(*pidItem, pid) || pid < 0) {
      log.recordProblems.push_back({number, "no PID (\"pid\")"});
      continue;
    }
    if (!ReadWords(line, command, why)) {
      log.recordProblems.push_back({number, why});
      continue;
    }
    // The first line with a given No keeps it; later ones are reported with that first line's
    // number. Lines rejected above never claim a No.
    if (!seen.emplace(no, number).second) {
      log.recordProblems.push_back({number, "record No. " + std::to_string(no) +
                                                " again, first on line " +
                                                std::to_string(seen[no])});
      continue;
    }
    const auto record = byNumber.find(no);
    // An unknown No or a differing PID is counted, not reported per line; both feed the summary
    // below.
    if (record == byNumber.end()) {
      ++unknownNumber;
      continue;
    }
    if (static_cast<long long>(log.records[record->second].processId) != pid) {
      ++otherPid;
      continue;
    }
    // The only place where a command line reaches the log.
    log.commandLines[record->second] = command;
  }
  if (!runLine && firstRead)
    log.recordProblems.push_back({1, "no run line first: not a Tolvane record?"});
  // Example: a log of 3 records and a record with a run line and 4 process lines gives processes
  // 4, so the summary is added even if every line matched.
  if (processes != log.records.size() || otherPid != 0 || unknownNumber != 0)
    log.recordProblems.push_back(
        {0, "does not match the log (another run, or another save?): it has " +
                std::to_string(processes) + " process lines and the log " +
                std::to_string(log.records.size()) + " records, " + std::to_string(otherPid) +
                " with another PID and " + std::to_string(unknownNumber) +
                " with a number the log has not; a command line is shown only where the "
                "record's No. and PID agree with the log's"});
}

// Case-sensitive: "run.log" gives "run.jsonl", while ".log" alone or "run.LOG" gives "", since the
// name must be longer than the suffix.
std::string RecordPathBeside(const std::string& logPath) {
  const std::string suffix = ".log";
  if (logPath.size() <= suffix.size() ||
      logPath.compare(logPath.size() - suffix.size(), suffix.size(), suffix) != 0)
    return "";
  return logPath.substr(0, logPath.size() - suffix.size()) + ".jsonl";
}
