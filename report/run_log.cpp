#include "report/run_log.h"

#include <cstdio>
#include <map>

#include "report/file_time.h"
#include "report/text_encoding.h"

namespace {

const std::string HeaderStart = " Tolvane Utility, Rev: ";
const std::string KnownRevision = "1.0.0.3";
const std::string PathKey = "FilePathName=";

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool ReadHex(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

bool ReadDecimal(const std::string& text, int& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "01DD8983 AF9C00D5": the high half first.
bool ReadFileTime(const std::string& text, std::uint64_t& value) {
  const std::size_t space = text.find(' ');
  std::uint32_t high, low;
  if (space == std::string::npos || !ReadHex(text.substr(0, space), high) ||
      !ReadHex(text.substr(space + 1), low))
    return false;
  value = (static_cast<std::uint64_t>(high) << 32) | low;
  return true;
}

// The pieces before the path, split at ", " as the log writes them; the
// handle state and the handle value share the key "Handle".
bool ReadRecord(const std::string& line, LogRecord& record, std::string& why) {
  const std::size_t at = line.find(PathKey);
  if (at == std::string::npos) {
    why = "no FilePathName";
    return false;
  }
  record.path = line.substr(at + PathKey.size());
  std::map<std::string, std::string> fields;
  const std::string head = line.substr(0, at);
  int handles = 0;
  for (std::size_t from = 0; from < head.size();) {
    std::size_t to = head.find(", ", from);
    if (to == std::string::npos) to = head.size();
    const std::string piece = head.substr(from, to - from);
    from = to + 2;
    if (piece.empty()) continue;
    std::string key, value;
    if (piece.compare(0, 3, "No:") == 0) {
      key = "No";
      value = piece.substr(3);
    } else {
      const std::size_t equals = piece.find('=');
      if (equals == std::string::npos) {
        why = "unexpected piece: " + piece;
        return false;
      }
      key = piece.substr(0, equals);
      value = piece.substr(equals + 1);
    }
    if (key == "Handle") key = handles++ == 0 ? "HandleState" : "Handle";
    fields[key] = Trimmed(value);
  }
  for (const char* key : {"No", "Valid", "LostClose", "HandleState", "ParentID", "ProcessID",
                          "Handle", "SubProcessNo", "ExitCode", "tStart", "tEnd"}) {
    if (fields.count(key) == 0) {
      why = std::string("incomplete record: no ") + key;
      return false;
    }
  }
  record.valid = fields["Valid"];
  record.lostClose = fields["LostClose"];
  record.handleState = fields["HandleState"];
  const struct {
    const char* key;
    std::uint32_t* value;
  } hexes[] = {{"ParentID", &record.parentId},
               {"ProcessID", &record.processId},
               {"Handle", &record.handle},
               {"ExitCode", &record.exitCode}};
  for (const auto& hex : hexes) {
    if (!ReadHex(fields[hex.key], *hex.value)) {
      why = std::string("not a hexadecimal ") + hex.key + ": " + fields[hex.key];
      return false;
    }
  }
  if (fields.count("EndExitCode")) {
    record.hasEndExitCode = true;
    if (!ReadHex(fields["EndExitCode"], record.endExitCode)) {
      why = "not a hexadecimal EndExitCode: " + fields["EndExitCode"];
      return false;
    }
  }
  if (!ReadDecimal(fields["No"], record.no) ||
      !ReadDecimal(fields["SubProcessNo"], record.subProcessNo)) {
    why = "not a number: No or SubProcessNo";
    return false;
  }
  if (!ReadFileTime(fields["tStart"], record.start) || !ReadFileTime(fields["tEnd"], record.end)) {
    why = "not a time: tStart or tEnd";
    return false;
  }
  return true;
}

// " Tolvane Utility, Rev: 1.0.0.3, Start: 2026-12-11 15:24:17, End: ..."
void ReadHeader(const std::string& line, RunLog& log) {
  log.hasHeader = true;
  const std::size_t comma = line.find(',', HeaderStart.size());
  log.revision = line.substr(HeaderStart.size(), comma - HeaderStart.size());
  if (log.revision != KnownRevision)
    log.problems.push_back({1, "written by Tolvane Rev " + log.revision + ", read as Rev " +
                                   KnownRevision + " writes its logs"});
  int start[6], end[6];
  const std::string times = comma == std::string::npos ? "" : line.substr(comma);
  if (std::sscanf(times.c_str(), ", Start: %d-%d-%d %d:%d:%d, End: %d-%d-%d %d:%d:%d", &start[0],
                  &start[1], &start[2], &start[3], &start[4], &start[5], &end[0], &end[1], &end[2],
                  &end[3], &end[4], &end[5]) != 12) {
    log.problems.push_back({1, "no start and save time in the header line"});
    return;
  }
  log.runStart = FileTimeOf(start[0], start[1], start[2], start[3], start[4], start[5]);
  log.saved = FileTimeOf(end[0], end[1], end[2], end[3], end[4], end[5]);
}

// What a save appends after the records: the table-full stop's message, or
// the note of a failed system call.
bool IsNote(const std::string& line) {
  return line == "Data array is out of memory!!" || line.find("WARNING: ") != std::string::npos;
}

bool LooksLikeWindowsPath(const std::string& path) {
  return (path.size() > 2 && path[1] == ':' && path[2] == '\\') || path.compare(0, 2, "\\\\") == 0;
}

LogPlatform PlatformOf(const RunLog& log) {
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
    encoding = IsValidUtf8(bytes) ? EncodingChoice::Utf8 : EncodingChoice::Windows1252;
  }
  log.encoding = encoding == EncodingChoice::Utf8 ? "UTF-8" : "Windows-1252";
  if (bytes.empty()) {
    log.problems.push_back({0, "the log is empty"});
    return log;
  }
  std::string text = encoding == EncodingChoice::Utf8 ? CleanUtf8(bytes) : Windows1252ToUtf8(bytes);
  const bool whole = text.back() == '\0';
  if (whole) text.pop_back();

  int number = 0;
  bool lastLineCut = false;
  for (std::size_t from = 0; from < text.size() || (from == 0 && text.empty());) {
    std::size_t to = text.find('\n', from);
    lastLineCut = to == std::string::npos;
    if (lastLineCut) to = text.size();
    std::string line;
    for (std::size_t i = from; i < to; ++i)
      if (text[i] != '\r' && text[i] != '\0') line += text[i];
    from = to + 1;
    ++number;
    if (number == 1 && line.compare(0, HeaderStart.size(), HeaderStart) == 0) {
      ReadHeader(line, log);
      continue;
    }
    if (number == 1) log.problems.push_back({1, "no header line: not a Tolvane log?"});
    if (line.compare(0, 3, "No:") == 0) {
      LogRecord record;
      std::string why;
      record.line = number;
      if (ReadRecord(line, record, why)) {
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
