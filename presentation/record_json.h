// The run's record in JSON Lines, written beside the log at every save: a
// line for the run, then one per record in the log's order, with what the
// log holds and the command lines its fixed format has no room for. Valid
// UTF-8 whatever the names hold: an unpaired surrogate, which is how a
// byte outside UTF-8 reaches a name or a word, is written as its \u escape.
#pragma once

#include <string>

#include "platform/console_services.h"
#include "tracking/process_table.h"

// Appends text as a JSON string, quotes included.
void AppendJsonString(std::string& out, const WCHAR* text, std::size_t length);

// The JSON time of a FILETIME: UTC to the microsecond, as
// "2026-12-13T12:00:01.000000Z".
void AppendJsonTime(std::string& out, std::uint64_t fileTime);

// Appends the run's line (started at start, saved at now), then one line
// per record. Throws std::bad_alloc when memory runs out.
void BuildRecordJson(std::string& out, const SYSTEMTIME& start, const SYSTEMTIME& now);

// The ending of a record, as the JSON names it: "exit", "signal",
// "running" or "unknown".
const char* RecordEnding(const ProcessData& record, DWORD endSignal);

// A signal's name ("SIGKILL"), or null for a number without one.
const char* SignalName(DWORD signal);
