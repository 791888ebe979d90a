// The record a run writes beside its log, Tolvane<n>.jsonl: the command
// line of each process, which the log's fixed format has no room for.
#pragma once

#include <string>

#include "report/run_log.h"

// Adds the record's command lines to log, whose records are read already.
// A process line counts only where its "no" and "pid" are a record's No
// and ProcessID, so that a record of another run (or of another save)
// gives no process a wrong command line; lines that do not parse, and a
// record that does not match the log, are named in log.recordProblems.
void ReadRunRecord(const std::string& bytes, RunLog& log);

// Where a run put the record of the log at logPath: ".log" replaced by
// ".jsonl"; empty for a name that does not end in ".log".
std::string RecordPathBeside(const std::string& logPath);
