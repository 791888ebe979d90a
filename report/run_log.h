// A Tolvane log as read back: the header's times, the records in the order
// the log lists them, the note a save may append, and what could not be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/log_format.h"

struct LogProblem {
  int line;  // 0 when it concerns the whole log
  std::string text;
};

enum class LogPlatform { Linux, Windows };

// A process's words from the record beside the log (Tolvane<n>.jsonl), as
// its JSON reader decoded them.
struct CommandLine {
  bool known = false;  // the record has words for this process
  std::vector<std::string> words;
  bool cut = false;  // longer than the writer keeps: the end is missing
};

struct RunLog {
  bool hasHeader = false;
  std::string revision;
  std::uint64_t runStart = 0, saved = 0;  // FILETIME counts from the header; zero when absent
  std::vector<LogRecord> records;
  std::vector<std::string> notes;  // what a save appended after the records
  std::vector<LogProblem> problems;
  std::string encoding;  // "UTF-8" or "Windows-1252"
  bool encodingGuessed = false;
  LogPlatform platform = LogPlatform::Linux;
  // The record beside the log, when one was read: what it could not match
  // or read is kept apart, as it names the record's lines, not the log's.
  bool recordRead = false;
  std::vector<CommandLine> commandLines;  // by index into records, when recordRead
  std::vector<LogProblem> recordProblems;
};

enum class EncodingChoice { Guess, Utf8, Windows1252 };

// Reads what it can and lists the rest in problems; never throws on bad input.
RunLog ReadRunLog(const std::string& bytes, EncodingChoice encoding);

// Nothing worth a report: no record could be read.
bool NothingRead(const RunLog& log);

// "line 3: ..." or the text alone for the whole log.
std::string ProblemText(const LogProblem& problem);
