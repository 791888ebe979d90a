// What the reports show of a log: each record's outcome, its place in the
// tree, and the time axis shared by the page and the trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/run_log.h"

enum class Outcome { Zero, NonZero, Killed, Unknown, Running };

struct RecordView {
  std::size_t record;  // index into RunLog::records
  int parent = -1;     // index into RunLog::records, -1 for a root
  int root = 0;        // index of the root of its tree
  int depth = 0;
  Outcome outcome = Outcome::Unknown;
  std::uint32_t code = 0;          // the exit code read, when ended
  std::string ending;              // "exit 3", "killed by signal 15 (SIGTERM)", "still running"
  bool timed = false;              // start known
  std::uint64_t from = 0, to = 0;  // bar ends on the axis, FILETIME counts
};

struct RunView {
  std::vector<RecordView> rows;  // in tree order: each parent before its children
  std::uint64_t axisStart = 0, axisEnd = 0;
  int count[5] = {};  // by Outcome
};

RunView ViewOf(const RunLog& log);

// How one record ended: its outcome, code and ending. Every output reads an
// end through this, so that the page, the trace and the CSV never disagree.
void ClassifyEnd(const LogRecord& record, LogPlatform platform, RecordView& view);

// The outcomes whose code is the exit code the process ended with.
bool CodeKnown(Outcome outcome);

// "0", "non-zero", "killed", "unknown", "running": the name the outputs use.
const char* OutcomeName(Outcome outcome);

// "0000008F": a code or PID as the log writes it.
std::string Hex8(std::uint32_t value);

// The file name of a path, either separator.
std::string BaseName(const std::string& path);
