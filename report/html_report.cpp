// The page: a summary and the failures written out in HTML, so that they
// read without the script; the timeline drawn by the script from the data,
// embedded once as JSON.
#include <cstdio>

#include "report/command_text.h"
#include "report/escape_text.h"
#include "report/html_page.h"
#include "report/outputs.h"
#include "report/run_view.h"
#include "report/time_text.h"

namespace {

// Milliseconds from the axis start, for the script.
std::string Millis(std::uint64_t units) { return ExactUnits(units, 4); }

// "2026-12-11 15:24:17.094 UTC"
std::string ShownTime(std::uint64_t fileTime) {
  // Takes the date from the first ten characters of IsoTime's text and twelve characters from
  // index 11, skipping the separator at index 10, then appends the zone. An empty IsoTime result
  // is shown as "unknown".
  const std::string iso = IsoTime(fileTime);
  if (iso.empty()) return "unknown";
  return iso.substr(0, 10) + " " + iso.substr(11, 12) + " UTC";
}

// The text goes into the markup unescaped, so every caller here passes only fixed literals. The
// kind becomes the class suffix after "c-".
std::string Card(const char* kind, int count, const char* text) {
  return "<div class=\"card c-" + std::string(kind) + "\"><div class=\"n\">" +
         std::to_string(count) + "</div><div class=\"t\">" + text + "</div></div>";
}

// Like Card, text is inserted unescaped, and outcome becomes the class suffix after "o-".
std::string Swatch(const char* outcome, const char* text) {
  return "<span><i class=\"swatch o-" + std::string(outcome) + "\"></i>" + text + "</span>";
}

// Builds one row's JSON object for the script. Each value taken from the log's text goes through
// JsonString. The fields "f" and "t" are milliseconds from the axis start, so a row drawn from
// axisStart+2 to axisStart+5 units gets offsets Millis(2) and Millis(5).
std::string RowData(const RunLog& log, const RunView& view, const RecordView& row) {
  const LogRecord& r = log.records[row.record];
  // Duration comes from the record's own times only when both are set and in order. A running row
  // with a start instead gets its drawn span as a lower bound. Any other row, such as one with an
  // end before its start, gets an empty duration.
  std::string duration;
  if (r.start != 0 && r.end != 0 && r.end >= r.start)
    duration = ReadableDuration(r.end - r.start);
  else if (row.outcome == Outcome::Running && r.start != 0)
    duration = "at least " + ReadableDuration(row.to - row.from);
  // "parent" is the parent's record number, or 0 for a root row. "code" is null when the outcome
  // has no known code, while "codeHex" is always written. "command" is present only when the
  // record was read and that record's command line is known.
  return "{\"no\":" + std::to_string(r.no) + ",\"pid\":" + std::to_string(r.processId) +
         ",\"pidHex\":\"" + Hex8(r.processId) + "\",\"ppid\":" + std::to_string(r.parentId) +
         ",\"ppidHex\":\"" + Hex8(r.parentId) + "\",\"parent\":" +
         (row.parent < 0 ? std::string("0") : std::to_string(log.records[row.parent].no)) +
         ",\"depth\":" + std::to_string(row.depth) + ",\"name\":" + JsonString(BaseName(r.path)) +
         ",\"path\":" + JsonString(r.path) + ",\"o\":\"" + OutcomeName(row.outcome) +
         "\",\"ending\":" + JsonString(row.ending) +
         ",\"code\":" + (CodeKnown(row.outcome) ? std::to_string(row.code) : std::string("null")) +
         ",\"codeHex\":\"" + Hex8(row.code) +
         "\",\"start\":" + JsonString(r.start ? ShownTime(r.start) : "") +
         ",\"end\":" + JsonString(r.end ? ShownTime(r.end) : "") +
         ",\"duration\":" + JsonString(duration) + ",\"timed\":" + (row.timed ? "true" : "false") +
         ",\"f\":" + Millis(row.from - view.axisStart) +
         ",\"t\":" + Millis(row.to - view.axisStart) +
         (log.recordRead && log.commandLines[row.record].known
              ? ",\"command\":" + JsonString(CommandLineOf(log, row.record))
              : std::string()) +
         "}";
}

// Lists only the non-zero and killed rows, in the view's row order. The same loop builds the items
// and counts them, so the heading's count always matches the list.
std::string Failures(const RunLog& log, const RunView& view) {
  std::string items;
  int count = 0;
  for (const RecordView& row : view.rows) {
    // Running, unknown and zero rows are not failures.
    if (row.outcome != Outcome::NonZero && row.outcome != Outcome::Killed) continue;
    const LogRecord& r = log.records[row.record];
    ++count;
    // With its command line, which says which of many alike failed, beside
    // the ending; the code and the path go under them.
    const bool withCommand = log.recordRead && log.commandLines[row.record].known;
    items += "<li class=\"failure f-" + std::string(OutcomeName(row.outcome)) +
             (withCommand ? " with-command" : "") + "\" data-no=\"" + std::to_string(r.no) +
             "\"><span class=\"ending\">" + HtmlEscaped(row.ending) + "</span>" +
             (withCommand ? "<code class=\"command\">" +
                                HtmlEscaped(CommandLineOf(log, row.record)) + "</code>"
                          : std::string()) +
             "<span class=\"code\">" + std::to_string(row.code) + " = 0x" + Hex8(row.code) +
             "</span><a href=\"#r" + std::to_string(r.no) + "\">" + HtmlEscaped(r.path) +
             " <span class=\"muted\">PID " + std::to_string(r.processId) + ", No. " +
             std::to_string(r.no) + "</span></a></li>\n";
  }
  // The heading appears even when nothing failed, so the section is always there.
  std::string out = "<section id=\"failed\"><h2>Failures (" + std::to_string(count) + ")</h2>\n";
  // With no failures the section holds a sentence instead of an empty list.
  if (count == 0)
    return out +
           "<p class=\"muted\">Every process that ended did so with exit code 0.</p></section>\n";
  return out + "<ol id=\"failures\">\n" + items + "</ol></section>\n";
}

// Any platform other than Linux is named Windows. The suffix depends on whether the encoding was
// guessed and, if it was, whether the guess was UTF-8. The caller escapes the result.
std::string EncodingText(const RunLog& log) {
  return std::string(log.platform == LogPlatform::Linux ? "Linux" : "Windows") + " log, read as " +
         log.encoding +
         (!log.encodingGuessed ? " (chosen with --encoding)"
          : log.encoding == "UTF-8"
              ? " (its bytes are valid UTF-8)"
              : " (its bytes are not UTF-8; another code page can be chosen with --encoding)");
}

// Notes a save appended and lines that could not be read: shown only when
// there are some.
std::string ReadingNotes(const RunLog& log) {
  // Notes come first, then the log's problems, then the problems of the record file beside it.
  std::string items;
  for (const std::string& note : log.notes)
    items += "<li class=\"note\">The log ends with a note: <b>" + HtmlEscaped(note) + "</b></li>\n";
  for (const LogProblem& problem : log.problems)
    items += "<li class=\"problem\">" + HtmlEscaped(ProblemText(problem)) + "</li>\n";
  for (const LogProblem& problem : log.recordProblems)
    items += "<li class=\"problem\">The record beside the log (.jsonl): " +
             HtmlEscaped(ProblemText(problem)) + "</li>\n";
  // With nothing to say, the section is left out entirely.
  if (items.empty()) return "";
  return "<section id=\"reading\"><h2>About this log</h2><ul class=\"notes\">\n" + items +
         "</ul></section>\n";
}

}  // namespace

// Builds the whole page as one string. The row data is embedded once as JSON inside a
// non-executing script element for PageScript to read. The summary and failures are written as
// HTML, so they are readable without the script.
std::string HtmlReport(const RunLog& log, const std::string& title) {
  const RunView view = ViewOf(log);
  // The counts are indexed by each Outcome's integer value.
  const int* n = view.count;
  // runStart and saved are null when they are zero, which HeaderTime returns for an unusable time,
  // so the script then draws no dashed line for them.
  std::string data =
      "{\"span\":" + Millis(view.axisEnd - view.axisStart) +
      ",\"runStart\":" + (log.runStart ? Millis(log.runStart - view.axisStart) : "null") +
      ",\"saved\":" + (log.saved ? Millis(log.saved - view.axisStart) : "null") + ",\"rows\":[\n";
  // A comma follows every row except the last, keeping the array valid JSON.
  for (std::size_t i = 0; i < view.rows.size(); ++i)
    data += RowData(log, view, view.rows[i]) + (i + 1 < view.rows.size() ? ",\n" : "\n");
  data += "]}";

  // The same wording serves both the card and the legend swatch.
  const char* killedText =
      log.platform == LogPlatform::Linux ? "killed by a signal" : "ended by an exception or break";
  // CommandStyle and PageScriptFor both depend on log.recordRead, so the page's style and script
  // agree on whether command lines are present. The page's policy allows only inline style and
  // script and loads nothing else. The "later" note appears only when a start is known and the
  // save is not earlier than it.
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
      "<title>Tolvane run: " +
      HtmlEscaped(title) + "</title>\n<style>" + PageStyle + (log.recordRead ? CommandStyle : "") +
      "</style>\n</head>\n<body>\n<header><h1>Tolvane run</h1><div class=\"sub\">" +
      HtmlEscaped(title) + " &middot; Tolvane Rev " +
      HtmlEscaped(log.revision.empty() ? "?" : log.revision) + " &middot; " +
      HtmlEscaped(EncodingText(log)) + "</div><div class=\"when\">Started <b>" +
      ShownTime(log.runStart) + "</b> &middot; log saved <b>" + ShownTime(log.saved) + "</b>" +
      (log.runStart && log.saved >= log.runStart
           ? " (" + ReadableDuration(log.saved - log.runStart) + " later)"
           : std::string()) +
      "</div></header>\n<main>\n<div id=\"error\"></div>\n<div class=\"cards\" id=\"summary\">" +
      Card("all", static_cast<int>(log.records.size()), "processes recorded") +
      Card("nonzero", n[static_cast<int>(Outcome::NonZero)], "ended with a non-zero code") +
      Card("killed", n[static_cast<int>(Outcome::Killed)], killedText) +
      Card("running", n[static_cast<int>(Outcome::Running)], "still running at the last save") +
      Card("unknown", n[static_cast<int>(Outcome::Unknown)], "with no exit code") +
      Card("zero", n[static_cast<int>(Outcome::Zero)], "ended with 0") + "</div>\n" +
      Failures(log, view) + ReadingNotes(log) + "<div class=\"legend\">" + Swatch("0", "exit 0") +
      Swatch("non-zero", "non-zero exit") + Swatch("killed", killedText) +
      Swatch("running", "still running (to the save time)") + Swatch("unknown", "no exit code") +
      "<span class=\"muted\">Dashed lines: the run's start and the save. Hover a row for details, "
      "click to keep them.</span></div>\n"
      "<div id=\"timeline\"><div id=\"axis\"><div class=\"label\">Process (PID)</div>"
      "<svg id=\"ticks\" role=\"img\" aria-label=\"time axis\"></svg></div>"
      "<div id=\"rows\"><div id=\"grid\"></div></div></div>\n<div id=\"tip\"></div>\n</main>\n"
      "<script type=\"application/json\" id=\"run-data\">" +
      data + "</script>\n<script>" + PageScriptFor(log.recordRead) +
      "</script>\n</body>\n</html>\n";
  return page;
}
