// One complete event per record, each on a thread row of its own so that no
// two events on a row overlap; a tree of processes is one trace process,
// its rows sorted so that children sit under their parent.
#include <cstdio>

#include "report/command_text.h"
#include "report/escape_text.h"
#include "report/outputs.h"
#include "report/run_view.h"
#include "report/time_text.h"

namespace {

// Microseconds, as the trace format counts.
std::string Micro(std::uint64_t units) { return ExactUnits(units, 1); }

// Builds one metadata ("M") event; args is spliced in raw, so it must already be escaped JSON
// members, and the line ends in ",\n".
std::string Metadata(const char* name, int pid, int tid, const std::string& args) {
  return "{\"name\":\"" + std::string(name) + "\",\"ph\":\"M\",\"pid\":" + std::to_string(pid) +
         ",\"tid\":" + std::to_string(tid) + ",\"args\":{" + args + "}},\n";
}

}  // namespace

// Rows come from ViewOf in tree order, so each root's row is written before any of its
// descendants' rows.
std::string TraceReport(const RunLog& log) {
  const RunView view = ViewOf(log);
  std::string out = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
  int sortIndex = 0;
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    const RecordView& row = view.rows[i];
    const LogRecord& r = log.records[row.record];
    // Every row of a tree takes its root record's No as its trace pid, so a tree forms one trace
    // process.
    const int pid = log.records[row.root].no;
    // tid is the row's place plus one, unique per record, and doubles as the thread sort index so
    // rows keep tree order.
    const int tid = static_cast<int>(i) + 1;
    const std::string name = BaseName(r.path);
    // A root is the first row of its tree, so process metadata comes before the tree's threads;
    // sortIndex orders trees as their roots appear.
    if (row.parent < 0) {
      out += Metadata(
          "process_name", pid, 0,
          "\"name\":" + JsonString(name + " " + std::to_string(r.processId) + " and its children"));
      out +=
          Metadata("process_sort_index", pid, 0, "\"sort_index\":" + std::to_string(sortIndex++));
    }
    // Two spaces per depth indent the row name under its parent.
    out += Metadata("thread_name", pid, tid,
                    "\"name\":" + JsonString(std::string(2 * row.depth, ' ') + name + " " +
                                             std::to_string(r.processId)));
    out += Metadata("thread_sort_index", pid, tid, "\"sort_index\":" + std::to_string(tid));
    // ts and dur are relative to the axis start, in microseconds: 25,000 units print "2500.0"; an
    // untimed row has dur 0.
    out += "{\"name\":" + JsonString(name) + ",\"cat\":\"" + OutcomeName(row.outcome) +
           "\",\"ph\":\"X\",\"ts\":" + Micro(row.from - view.axisStart) +
           ",\"dur\":" + Micro(row.to - row.from) + ",\"pid\":" + std::to_string(pid) +
           ",\"tid\":" + std::to_string(tid) + ",\"args\":{\"No\":" + std::to_string(r.no) +
           ",\"ProcessID\":" + std::to_string(r.processId) +
           ",\"ParentID\":" + std::to_string(r.parentId) + ",\"path\":" + JsonString(r.path) +
           ",\"ending\":" + JsonString(row.ending);
    // Exit codes appear only for outcomes whose code is the one the process ended with.
    if (CodeKnown(row.outcome))
      out += ",\"exitCode\":" + std::to_string(row.code) + ",\"exitCodeHex\":\"0x" +
             Hex8(row.code) + "\"";
    out += ",\"start\":" + JsonString(IsoTime(r.start)) + ",\"end\":" + JsonString(IsoTime(r.end));
    // recordRead is checked first because commandLines is filled only when a record was read.
    if (log.recordRead && log.commandLines[row.record].known)
      out += ",\"command\":" + JsonString(CommandLineOf(log, row.record));
    if (!row.timed) out += ",\"times\":\"unknown: drawn at the start with no length\"";
    out += "}}";
    out += i + 1 < view.rows.size() ? ",\n" : "\n";
  }
  // The metadata lines end in commas; a last event closes the list cleanly.
  if (view.rows.empty())
    out += "{\"name\":\"no records\",\"ph\":\"M\",\"pid\":0,\"tid\":0,\"args\":{}}\n";
  // IsoTime gives "" for a zero time, so missing header times show as empty strings.
  out += "],\n\"otherData\":{\"version\":" + JsonString("Tolvane " + log.revision) +
         ",\"axisStart\":" + JsonString(IsoTime(view.axisStart)) +
         ",\"runStart\":" + JsonString(IsoTime(log.runStart)) +
         ",\"saved\":" + JsonString(IsoTime(log.saved)) +
         ",\"encoding\":" + JsonString(log.encoding);
  // Notes become note1, note2 and so on, in the order the save appended them.
  for (std::size_t i = 0; i < log.notes.size(); ++i)
    out += ",\"note" + std::to_string(i + 1) + "\":" + JsonString(log.notes[i]);
  out += "}}\n";
  return out;
}
