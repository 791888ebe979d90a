// The log file: its name, the save that rewrites it whole, and the note
// that system errors leave in it.
#pragma once

#include "platform/console_services.h"

extern WCHAR szLogFileName[MAX_PATH];
// The run's record in JSON Lines, beside the log under the same number.
extern WCHAR szRecordFileName[MAX_PATH];
extern WCHAR szErrMsg[MAX_PATH];
extern BOOL blErrMsg;

// Results of blFileSave.
constexpr int SaveWritten = 0;
constexpr int SaveRetry = 1;
constexpr int SaveCannotGoOn = 2;

void SetExeDirectory(void);
void GetLogFileName(void);
int blFileSave(void);

// Turns the calling thread's last system error into the note, naming the
// operation that failed.
void printError(const WCHAR* operation);

// Prints that the log could not be written, with its full path and why the
// last save step failed; for a run about to end because of it.
void ReportUnwrittenLog(void);

// Prints the log's full path, for the end of every run whose last save
// wrote it.
void ShowLogPath(void);
bool LogWasWritten(void);

// The system's text for an error code, on one line without its final
// period; empty when the system has none.
void SystemErrorText(DWORD code, WCHAR (&text)[256]);

// The log's full path, made safe to print.
void ShownLogPath(WCHAR (&shown)[2 * MAX_PATH]);
