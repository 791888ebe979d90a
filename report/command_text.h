// A process's command line as one line to read: its words joined with
// spaces, each quoted as a POSIX shell would need it (a Windows log's as
// the C runtime splits a command line), so that the line reads
// unambiguously and can be pasted back.
#pragma once

#include <string>
#include <vector>

#include "report/run_log.h"

// A word of letters, digits, _ - + = : , . / @ % ^ (and \ on Windows) or
// text beyond ASCII is shown as it is; another, an empty one, or on Linux a
// first word with = (a shell would take it for an assignment), in single
// quotes ('\'' for a quote; on Windows in double quotes, \" for a quote);
// one with a control character, a line separator, an invisible
// format character or a byte that is not text in $'...' with \n, \t, \e,
// \xNN and \uNNNN escapes, as bash reads them. A byte a Linux record kept
// as a \udcXX escape is \xNN there; another unpaired surrogate, which
// names no byte, is U+FFFD. A cut line ends in " …[cut]". The result is
// valid UTF-8 with no control character, whatever the words hold.
std::string CommandLineText(const std::vector<std::string>& words, bool cut, LogPlatform platform);

// The record's command line as CommandLineText shows it; empty when the
// record beside the log has none for it, or there is none.
std::string CommandLineOf(const RunLog& log, std::size_t record);
