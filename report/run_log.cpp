/*
 * Decodes the log's bytes to UTF-8 under the chosen or guessed encoding, then splits them into
 * numbered lines. The first line is read as the header, and each later line becomes a record, a
 * note or a problem. Problems carry their line number, or 0 when they concern the whole log. The
 * platform is inferred last from the records' paths. NothingRead and ProblemText serve the
 * caller's messages.
 */
#include "report/run_log.h"

#include "common/file_time.h"
#include "common/log_format.h"
#include "common/utf8.h"
#include "report/text_encoding.h"

namespace {

// A header time as a FILETIME count; zero when it is out of the range a
// log can hold.
std::uint64_t HeaderTime(const UtcTime& time) {
  // Zero stands for an unknown time, which callers test for. A second of 60 is allowed.
  if (time.year < 1601 || time.year > 30000 || time.month < 1 || time.month > 12 || time.day < 1 ||
      time.day > 31 || time.hour > 23 || time.minute > 59 || time.second > 60 || time.hour < 0 ||
      time.minute < 0 || time.second < 0)
    return 0;
  return FileTimeOf(time);
}

std::string Trimmed(const std::string& text) {
  // Trims spaces only; tabs are kept.
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void ReadHeader(const std::string& line, RunLog& log) {
  log.hasHeader = true;
  UtcTime start, saved;
  const bool timesRead = ReadLogHeader(line, log.revision, start, saved);
  const std::string known = LogRevision();
  // A different revision is only reported, and reading goes on.
  if (log.revision != known)
    log.problems.push_back({1, "written by Tolvane Rev " + log.revision + ", read as Rev " + known +
                                   " writes its logs"});
  // Without times, runStart and saved stay zero.
  if (!timesRead) {
    log.problems.push_back({1, "no start and save time in the header line"});
    return;
  }
  log.runStart = HeaderTime(start);
  log.saved = HeaderTime(saved);
}

// What a save appends after the records: the table-full stop's message, or
// the note of a failed system call.
bool IsNote(const std::string& line) {
  return line == "Data array is out of memory!!" || line.find("WARNING: ") != std::string::npos;
}

// Matches a drive path such as "C:\" or a path starting with two backslashes.
bool LooksLikeWindowsPath(const std::string& path) {
  return (path.size() > 2 && path[1] == ':' && path[2] == '\\') || path.compare(0, 2, "\\\\") == 0;
}

LogPlatform PlatformOf(const RunLog& log) {
  // One Windows-style path decides at once. Otherwise any path starting with "/" means Linux.
  bool slashes = false;
  for (const LogRecord& record : log.records) {
    if (LooksLikeWindowsPath(record.path)) return LogPlatform::Windows;
    if (!record.path.empty() && record.path[0] == '/') slashes = true;
  }
  // Without paths (names only), a log in a code page other than UTF-8 is
  // from Windows; Linux writes UTF-8.
  return slashes || log.encoding == "UTF-8" ? LogPlatform::Linux : LogPlatform::Windows;
}

}  // namespace

RunLog ReadRunLog(const std::string& bytes, EncodingChoice encoding) {
  RunLog log;
  if (encoding == EncodingChoice::Guess) {
    log.encodingGuessed = true;
    // A guess takes UTF-8 whenever the whole input is valid UTF-8, and Windows-1252 otherwise.
    encoding = IsValidUtf8(bytes) ? EncodingChoice::Utf8 : EncodingChoice::Windows1252;
  }
  log.encoding = encoding == EncodingChoice::Utf8 ? "UTF-8" : "Windows-1252";
  if (bytes.empty()) {
    log.problems.push_back({0, "the log is empty"});
    return log;
  }
  std::string text = encoding == EncodingChoice::Utf8 ? CleanUtf8(bytes) : Windows1252ToUtf8(bytes);
  // A complete log ends with a zero byte, which is removed here. text is not empty, because empty
  // bytes returned above.
  const bool whole = text.back() == '\0';
  if (whole) text.pop_back();

  int number = 0;
  bool lastLineCut = false;
  // The second condition allows one pass over empty text, as when the input was only the zero
  // byte. That pass reports the missing header, and the break at the end stops the loop.
  for (std::size_t from = 0; from < text.size() || (from == 0 && text.empty());) {
    std::size_t to = text.find('\n', from);
    lastLineCut = to == std::string::npos;
    if (lastLineCut) to = text.size();
    std::string line;
    // Carriage returns and stray zero bytes are dropped from within each line.
    for (std::size_t i = from; i < to; ++i)
      if (text[i] != '\r' && text[i] != '\0') line += text[i];
    // For a last line without a newline, from becomes size+1 and the loop ends.
    from = to + 1;
    ++number;
    if (number == 1 && IsLogHeader(line)) {
      ReadHeader(line, log);
      continue;
    }
    if (number == 1) log.problems.push_back({1, "no header line: not a Tolvane log?"});
    if (IsLogRecordLine(line)) {
      LogRecord record;
      std::string why;
      record.line = number;
      if (ReadLogRecord(line, record, why)) {
        // A last line with no newline and no zero byte is reported on that line, so the general
        // warning below is not also given.
        if (lastLineCut && !whole)
          log.problems.push_back({number, "the log is cut short in this record"});
        log.records.push_back(record);
      } else {
        log.problems.push_back(
            {number, (lastLineCut && !whole ? "the log is cut short here: " : "") + why});
      }
    } else if (IsNote(line)) {
      log.notes.push_back(Trimmed(line));
    } else if (!Trimmed(line).empty()) {
      log.problems.push_back({number, "not a record: " + line});
    }
    if (text.empty()) break;
  }
  // Reached when the text ends with a newline but not with the zero byte.
  if (!whole && !lastLineCut)
    log.problems.push_back({0, "the log has no terminating zero byte: cut short?"});
  log.platform = PlatformOf(log);
  return log;
}

bool NothingRead(const RunLog& log) { return log.records.empty(); }

std::string ProblemText(const LogProblem& problem) {
  return problem.line > 0 ? "line " + std::to_string(problem.line) + ": " + problem.text
                          : problem.text;
}
