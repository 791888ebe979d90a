/*
 * Checks that a saved log is whole: a single trailing zero byte, a header line, then CRLF-ended
 * record lines numbered from 1 in order, then a note that is empty, the out-of-memory line or one
 * warning line. The patterns are compiled once and kept in function-local statics. PathOf returns
 * what follows a record's FilePathName key, or "" when the key is absent.
 */
#include "tests/reliability/log_check.h"

#include <regex>

#include "tests/support/log_pattern.h"

namespace {

// Built on first use and reused, so each CheckLog call does not recompile it.
const std::regex& Header() {
  static const std::regex header(LogHeaderPattern);
  return header;
}

const std::regex& Record() {
  static const std::regex record(LogRecordPattern);
  return record;
}

bool KnownNote(const std::string& note) {
  static const std::regex warning(R"(\n  WARNING: [^\r\n]* failed with error \d+ \([^\r\n]*\))");
  return note.empty() || note == "Data array is out of memory!!\n" ||
         std::regex_match(note, warning);
}

LogCheck Fails(LogCheck check, const std::string& problem) {
  check.whole = false;
  check.problem = problem;
  return check;
}

}  // namespace

LogCheck CheckLog(const std::string& bytes) {
  LogCheck check;
  if (bytes.empty()) return Fails(check, "empty");
  // A cut write ends without this zero byte.
  if (bytes.back() != '\0') return Fails(check, "no terminating zero byte");
  const std::string text = bytes.substr(0, bytes.size() - 1);
  if (text.find('\0') != std::string::npos) return Fails(check, "a zero byte inside");
  std::size_t end = text.find("\r\n");
  if (end == std::string::npos || !std::regex_match(text.substr(0, end), Header()))
    return Fails(check, "no header line");
  std::size_t start = end + 2;
  // Every CRLF-ended line after the header must be a record; text after the last CRLF is the note.
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    const std::string line = text.substr(start, end - start);
    std::smatch match;
    if (!std::regex_match(line, match, Record())) return Fails(check, "not a record line: " + line);
    // The third record line must read No:3, so a gap or repeat fails.
    if (std::stoul(match[RecordNo].str()) != check.records.size() + 1)
      return Fails(check, "record out of order: " + line);
    check.records.push_back(line);
    start = end + 2;
  }
  check.note = text.substr(start);
  if (!KnownNote(check.note)) return Fails(check, "not a note: " + check.note);
  check.whole = true;
  return check;
}

std::string PathOf(const std::string& record) {
  const std::string key = ", FilePathName=";
  std::size_t at = record.find(key);
  return at == std::string::npos ? std::string() : record.substr(at + key.size());
}
