// The three forms of a report, each written whole into a string.
#pragma once

#include <string>

#include "report/run_log.h"

// The rows of scripts/log2csv's CSV: a header row, then one row per record.
std::string CsvReport(const RunLog& log);

// Trace Event JSON (complete events) for Perfetto and chrome://tracing.
std::string TraceReport(const RunLog& log);

// One self-contained page: summary, failures, timeline. title names the log.
std::string HtmlReport(const RunLog& log, const std::string& title);
