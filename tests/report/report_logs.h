// Logs for the report tests: the real ones kept beside the tests, and record
// lines made in the log's own format for what a real run seldom writes.
#pragma once

#include <cstdint>
#include <string>

// A file of tests/report/logs, whole.
std::string LogFixture(const std::string& name);

extern const char* const TestHeader;

struct LineFields {
  int no;
  std::uint32_t parentId, processId;
  const char* handleState;  // "Open ", "Close", "NA   "
  std::uint32_t exitCode;
  std::uint64_t start, end;
  std::string path;
};

// One record line as the program writes it, with its CR LF.
std::string RecordLine(const LineFields& fields);

// A FILETIME count for 2026-12-11 15:24:17 UTC plus the given seconds.
std::uint64_t At(double seconds);
