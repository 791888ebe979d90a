/*
 * Builds the run's JSON Lines record: one run object with the version, start and end times,
 * options, command and capture state, then one process object per record, each ending in a
 * newline. Strings go through AppendJsonString into escaped UTF-8, and times go through
 * AppendJsonTime as UTC with microseconds. A field with no known value is written as null rather
 * than left out, so every line of a type has the same keys.
 */
#include "presentation/record_json.h"

#include <cstdio>

#include "common/file_time.h"
#include "common/utf8.h"
#include "common/wide_text.h"
#include "control/settings.h"
#include "control/version.h"
#include "tracking/command_lines.h"
#include "tracking/event_capture.h"

namespace {

void AppendNumber(std::string& out, std::uint64_t value) { out += std::to_string(value); }

// Opens with a comma, so it may only follow a value already written; every object therefore writes
// its first member inline.
void AppendKey(std::string& out, const char* key) {
  out += ",\"";
  out += key;
  out += "\":";
}

void AppendWideString(std::string& out, const WCHAR* text) {
  AppendJsonString(out, text, WideLength(text));
}

void AppendBool(std::string& out, bool value) { out += value ? "true" : "false"; }

// The words of a command line, each terminated, as a JSON array.
void AppendWords(std::string& out, const WCHAR* words, std::size_t units) {
  out += '[';
  // Each word runs to its zero unit or to the end of units, so a last word without a terminator is
  // still taken: ab, zero, cd, zero in 6 units gives two words.
  for (std::size_t at = 0; at < units;) {
    std::size_t length = 0;
    while (at + length < units && words[at + length] != 0) ++length;
    if (at != 0) out += ',';
    AppendJsonString(out, words + at, length);
    at += length + 1;
  }
  out += ']';
}

std::uint64_t SystemTimeValue(const SYSTEMTIME& time) {
  const UtcTime utc{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
  // In 100-nanosecond units, so milliseconds are scaled by 10000 before they are added.
  return FileTimeOf(utc) + static_cast<std::uint64_t>(time.wMilliseconds) * 10000u;
}

void AppendRunLine(std::string& out, const SYSTEMTIME& start, const SYSTEMTIME& now) {
  out += "{\"type\":\"run\"";
  AppendKey(out, "version");
  out += "\"" TOLVANE_VERSION "\"";
  AppendKey(out, "start");
  AppendJsonTime(out, SystemTimeValue(start));
  AppendKey(out, "end");
  AppendJsonTime(out, SystemTimeValue(now));
  // The options object opens with ct written inline, since AppendKey's leading comma cannot follow
  // the brace.
  out += ",\"options\":{\"ct\":";
  AppendNumber(out, CheckTimer);
  AppendKey(out, "dt");
  AppendNumber(out, DumpTimer);
  AppendKey(out, "dn");
  AppendNumber(out, DumpNumber);
  AppendKey(out, "d");
  AppendBool(out, blDebug != FALSE);
  AppendKey(out, "ev");
  AppendBool(out, blEvents != FALSE);
  AppendKey(out, "command");
  // No command words writes null, not an empty array.
  if (CommandWordCount == 0) {
    out += "null";
  } else {
    out += '[';
    for (int i = 0; i < CommandWordCount; ++i) {
      if (i != 0) out += ',';
      AppendWideString(out, CommandWords[i]);
    }
    out += ']';
  }
  out += "},\"capture\":{\"requested\":";
  AppendBool(out, blEvents != FALSE);
  AppendKey(out, "running");
  AppendBool(out, EventCaptureRunning());
  AppendKey(out, "note");
  WCHAR note[MAX_PATH];
  if (EventCaptureSummary(note, MAX_PATH)) {
    std::size_t length = WideLength(note);
    while (length > 0 && (note[length - 1] == u'\n' || note[length - 1] == u'\r')) --length;
    AppendJsonString(out, note, length);
  } else {
    out += "null";
  }
  out += "}}\n";
}

// The code the record ended with: the waiter's, or the lost-close poll's
// while the waiter has not written it; none while it runs or when no
// source could tell.
bool FinalExitCode(const ProcessData& record, DWORD* code) {
  if (record.HandleClosed != 0)
    *code = record.ExitCode;
  else if (record.LostClose != 0)
    *code = record.EndExitCode;
  else
    return false;
  // An exit code still equal to UnreadExitCode counts as none, so the caller writes null.
  return *code != UnreadExitCode;
}

void AppendRecordLine(std::string& out, DWORD index) {
  DWORD endSignal = 0;
  // endSignal, filled by ReadRecord, feeds both the ending field and the signal fields.
  const ProcessData record = ReadRecord(index, &endSignal);
  out += "{\"type\":\"process\",\"no\":";
  AppendNumber(out, index + 1u);
  AppendKey(out, "pid");
  AppendNumber(out, record.ProcessID);
  AppendKey(out, "ppid");
  AppendNumber(out, record.ParentID);
  AppendKey(out, "name");
  AppendWideString(out, record.ExeName);
  AppendKey(out, "path");
  AppendWideString(out, record.FilePathName[0] != 0 ? record.FilePathName : record.ExeName);
  const RecordCommandLine& line = CommandLineOf(index);
  AppendKey(out, "args");
  if (line.read)
    AppendWords(out, line.words.data(), line.words.size());
  else
    out += "null";
  AppendKey(out, "args_cut");
  // args_cut is false whenever the line was not read, even though args is null then.
  AppendBool(out, line.read && line.cut);
  AppendKey(out, "children");
  AppendNumber(out, record.SubProcessNo);
  AppendKey(out, "start");
  if (FileTimeValue(record.tStart) != 0)
    AppendJsonTime(out, FileTimeValue(record.tStart));
  else
    out += "null";
  AppendKey(out, "end");
  // An end time is written only for a record that has ended and has a nonzero end.
  if (RecordEnded(record) && FileTimeValue(record.tEnd) != 0)
    AppendJsonTime(out, FileTimeValue(record.tEnd));
  else
    out += "null";
  DWORD code = 0;
  AppendKey(out, "exit_code");
  if (FinalExitCode(record, &code))
    AppendNumber(out, code);
  else
    out += "null";
  const char* ending = RecordEnding(record, endSignal);
  AppendKey(out, "ending");
  out += '"';
  out += ending;
  out += '"';
  // Of the endings RecordEnding returns, only signal starts with s.
  const bool signalled = ending[0] == 's';
  AppendKey(out, "signal");
  if (signalled)
    AppendNumber(out, endSignal);
  else
    out += "null";
  AppendKey(out, "signal_name");
  // A signal number without a name is still written, with signal_name null.
  const char* name = signalled ? SignalName(endSignal) : nullptr;
  if (name != nullptr) {
    out += '"';
    out += name;
    out += '"';
  } else {
    out += "null";
  }
  AppendKey(out, "lost_close");
  AppendBool(out, record.LostClose != 0);
  AppendKey(out, "kernel_us");
  // FILETIME counts 100-nanosecond units, so dividing by 10 gives microseconds.
  AppendNumber(out, FileTimeValue(record.KernelTime) / 10u);
  AppendKey(out, "user_us");
  AppendNumber(out, FileTimeValue(record.UserTime) / 10u);
  out += "}\n";
}

}  // namespace

void AppendJsonString(std::string& out, const WCHAR* text, std::size_t length) {
  out += '"';
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t c = text[i];
    // A high surrogate followed by a low one is one code point: D83D DE00 becomes 0x1F600, and
    // both units are consumed.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c == u'"' || c == u'\\') {
      // A quote or backslash gets a backslash first, then falls through to be written itself.
      out += '\\';
    } else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
      // Control characters, and the unpaired surrogates no UTF-8 can hold.
      const char* shortForm = c == u'\n'   ? "\\n"
                              : c == u'\t' ? "\\t"
                              : c == u'\r' ? "\\r"
                                           : nullptr;
      if (shortForm != nullptr) {
        out += shortForm;
      } else {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        out += escape;
      }
      continue;
    }
    AppendUtf8(out, c);
  }
  out += '"';
}

void AppendJsonTime(std::string& out, std::uint64_t fileTime) {
  const UtcTime utc = UtcTimeOf(fileTime);
  char text[40];
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d.%06uZ\"", utc.year, utc.month,
                utc.day, utc.hour, utc.minute, utc.second,
                static_cast<unsigned>(fileTime % FileTimeUnitsPerSecond / 10u));
  out += text;
}

const char* RecordEnding(const ProcessData& record, DWORD endSignal) {
  DWORD code = 0;
  // Once a record has ended, a nonzero endSignal outweighs any exit code; an ended record whose
  // code is unknown is unknown, like one that has neither ended nor is running.
  if (RecordEnded(record)) {
    if (endSignal != 0) return "signal";
    return FinalExitCode(record, &code) ? "exit" : "unknown";
  }
  return RecordRunning(record) ? "running" : "unknown";
}

const char* SignalName(DWORD signal) {
  // Linux's numbers, the same on every architecture it runs Tolvane on.
  static const char* const names[] = {
      nullptr,     "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",
      "SIGFPE",    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM",
      "SIGSTKFLT", "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",
      "SIGXCPU",   "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS"};
  // Zero and numbers past the table's end have no name.
  return signal < sizeof names / sizeof names[0] ? names[signal] : nullptr;
}

void BuildRecordJson(std::string& out, const SYSTEMTIME& start, const SYSTEMTIME& now) {
  // The run line always comes first, then the records in table order.
  AppendRunLine(out, start, now);
  for (DWORD i = 0; i < RecordCount; ++i) AppendRecordLine(out, i);
}
