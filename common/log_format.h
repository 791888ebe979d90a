// The log's text, written by the program and read back by tolvane-report:
// the header line with the version and the run's start and save times, and
// one line per record, its keys in a fixed order and its values padded to
// fixed widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/file_time.h"

// A record's values as its line shows them.
enum class LogHandleState { NotOpened, Open, Closed, OpenAndClosed };

struct LogLineValues {
  std::uint32_t no;  // the record's place in the table, from 1
  bool valid;
  bool lostClose;
  LogHandleState handleState;
  std::uint32_t parentId;
  std::uint32_t processId;
  std::uint32_t handle;
  std::uint32_t subProcessNo;
  std::uint32_t exitCode;
  bool hasEndExitCode;  // only a lost close shows its second exit code
  std::uint32_t endExitCode;
  std::uint64_t start;  // FILETIME counts; end is zero while running
  std::uint64_t end;
  const char* path;  // already in the log's code page
};

// Room for a record line without its path.
constexpr std::size_t LogLineFixedSize = 512;

// Each writes the line with its "\r\n" into out, cut to size-1 bytes and
// terminated, and returns the bytes written.
std::size_t WriteLogHeader(const UtcTime& start, const UtcTime& saved, char* out, std::size_t size);
std::size_t WriteLogLine(const LogLineValues& values, char* out, std::size_t size);

// A record as read back, its words without their padding.
struct LogRecord {
  int line = 0;  // where the log holds it, from 1
  int no = 0;
  std::string valid, lostClose, handleState;
  std::uint32_t parentId = 0, processId = 0, handle = 0;
  int subProcessNo = 0;
  std::uint32_t exitCode = 0;
  bool hasEndExitCode = false;
  std::uint32_t endExitCode = 0;
  std::uint64_t start = 0, end = 0;  // FILETIME counts; zero while unknown
  std::string path;                  // as the line has it: UTF-8 once the report decoded it
};

// The version this build writes in the header.
const char* LogRevision();

// Lines are given without their line end.
bool IsLogHeader(const std::string& line);
bool IsLogRecordLine(const std::string& line);

// Takes the header's version, and its two times when both can be read.
bool ReadLogHeader(const std::string& line, std::string& revision, UtcTime& start, UtcTime& saved);

// Fills record from a record line; on failure says why.
bool ReadLogRecord(const std::string& line, LogRecord& record, std::string& why);
