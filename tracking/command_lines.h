// The command line of each record: the words its process was started with,
// read once, when the record is made, and kept for the whole run. For the
// main thread alone: the scan, the capture's reports and the save all run
// there.
#pragma once

#include <string>

#include "platform/process_services.h"

typedef std::basic_string<WCHAR> WordList;

struct RecordCommandLine {
  bool read;       // false: the record has none (it could not be read)
  int attempts;    // reads that failed
  bool cut;        // longer than COMMAND_LINE_LIMIT; the end is left out
  WordList words;  // each word terminated, one after another
};

// Reads the command line of the record's process through its handle, just
// opened for it, before its waiter takes the handle.
void ReadRecordCommandLine(DWORD index, HANDLE process);

// Tries again for a record whose line could not be read when it was made,
// a few scans at most: a process met in the midst of its exec has its new
// name already, and its new command line only a moment later.
void RetryRecordCommandLine(DWORD index);

// Takes the command line the capture read for the reported process, for a
// record the report made or follows, in place of one a scan read.
void TakeCapturedCommandLine(DWORD index, const CAPTURED_PROCESS& captured);

// The record's command line; one that was not read when it has none.
const RecordCommandLine& CommandLineOf(DWORD index);

// Forgets every record's command line, for a new run.
void ResetCommandLines(void);
