#include "report/run_view.h"

#include <algorithm>
#include <cstdio>

namespace {

// Linux: a death by signal N is recorded as 128 + N, as shells report it.
const char* SignalName(std::uint32_t signal) {
  switch (signal) {
    case 1:
      return "SIGHUP";
    case 2:
      return "SIGINT";
    case 3:
      return "SIGQUIT";
    case 4:
      return "SIGILL";
    case 6:
      return "SIGABRT";
    case 7:
      return "SIGBUS";
    case 8:
      return "SIGFPE";
    case 9:
      return "SIGKILL";
    case 11:
      return "SIGSEGV";
    case 13:
      return "SIGPIPE";
    case 14:
      return "SIGALRM";
    case 15:
      return "SIGTERM";
    default:
      return nullptr;
  }
}

// Windows: a process ended by an exception or a console break carries the
// NTSTATUS value as its exit code, error severity (0xC...).
const char* StatusName(std::uint32_t code) {
  switch (code) {
    case 0xC0000005:
      return "access violation";
    case 0xC000001D:
      return "illegal instruction";
    case 0xC0000094:
      return "integer division by zero";
    case 0xC00000FD:
      return "stack overflow";
    case 0xC000013A:
      return "Ctrl+C";
    case 0xC0000142:
      return "DLL initialisation failed";
    case 0xC0000409:
      return "stack buffer overrun";
    case 0x40010004:
      return "ended by a debugger";
    default:
      return nullptr;
  }
}

void Classify(const LogRecord& record, LogPlatform platform, RecordView& view) {
  char text[96];
  if (record.handleState != "Open" && record.handleState != "Close" && !record.hasEndExitCode) {
    view.outcome = Outcome::Unknown;
    view.ending = "never watched: no exit code";
    return;
  }
  if (!record.hasEndExitCode && record.handleState == "Open") {
    view.outcome = Outcome::Running;
    view.ending = "still running at the last save";
    return;
  }
  const std::uint32_t code = record.hasEndExitCode ? record.endExitCode : record.exitCode;
  view.code = code;
  if (platform == LogPlatform::Linux && code == 0xFFFF) {
    view.outcome = Outcome::Unknown;
    view.ending = "ended, exit code unknown (0xFFFF)";
    return;
  }
  if (platform == LogPlatform::Windows && code == 259) {
    view.outcome = Outcome::Unknown;
    view.ending = "ended, exit code unknown (259, STILL_ACTIVE)";
    return;
  }
  if (code == 0) {
    view.outcome = Outcome::Zero;
    view.ending = "exit 0";
    return;
  }
  if (platform == LogPlatform::Linux && code > 128 && code <= 128 + 64) {
    const char* name = SignalName(code - 128);
    view.outcome = Outcome::Killed;
    std::snprintf(text, sizeof(text), "killed by signal %u%s%s%s", code - 128, name ? " (" : "",
                  name ? name : "", name ? ")" : "");
    view.ending = text;
    return;
  }
  if (platform == LogPlatform::Windows &&
      ((code & 0xC0000000) == 0xC0000000 || code == 0x40010004)) {
    const char* name = StatusName(code);
    view.outcome = Outcome::Killed;
    std::snprintf(text, sizeof(text), "ended by an exception%s%s%s", name ? " (" : "",
                  name ? name : "", name ? ")" : "");
    view.ending = text;
    return;
  }
  view.outcome = Outcome::NonZero;
  std::snprintf(text, sizeof(text), "exit %u", code);
  view.ending = text;
}

bool Contains(const LogRecord& parent, std::uint64_t moment) {
  if (parent.start == 0 || moment == 0) return true;  // no times to tell by
  return parent.start <= moment && (parent.end == 0 || moment <= parent.end);
}

// PIDs are reused: the parent is the record with the child's ParentID whose
// lifetime holds the child's start, the latest started of them.
int ParentOf(const RunLog& log, std::size_t child) {
  const LogRecord& record = log.records[child];
  int best = -1;
  for (std::size_t i = 0; i < log.records.size(); ++i) {
    const LogRecord& candidate = log.records[i];
    if (i == child || candidate.processId != record.parentId) continue;
    if (!Contains(candidate, record.start)) continue;
    if (best < 0 || candidate.start > log.records[best].start) best = static_cast<int>(i);
  }
  return best;
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  static const char* const names[] = {"0", "non-zero", "killed", "unknown", "running"};
  return names[static_cast<int>(outcome)];
}

std::string Hex8(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(value));
  return text;
}

std::string BaseName(const std::string& path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

RunView ViewOf(const RunLog& log) {
  const std::size_t n = log.records.size();
  std::vector<int> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = ParentOf(log, i);
  // A loop of parents (equal start times, reused PIDs) would hide its
  // members: the record that closes it becomes a root.
  for (std::size_t i = 0; i < n; ++i) {
    int at = parent[i];
    for (std::size_t steps = 0; at >= 0 && steps <= n; ++steps) {
      if (at == static_cast<int>(i)) {
        parent[i] = -1;
        break;
      }
      at = parent[at];
    }
  }
  std::vector<std::vector<std::size_t>> children(n);
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < n; ++i) (parent[i] < 0 ? roots : children[parent[i]]).push_back(i);

  RunView view;
  view.axisStart = log.runStart;
  view.axisEnd = log.saved;
  for (const LogRecord& record : log.records) {
    if (record.start != 0 && (view.axisStart == 0 || record.start < view.axisStart))
      view.axisStart = record.start;
    view.axisEnd = std::max({view.axisEnd, record.start, record.end});
  }
  if (view.axisEnd < view.axisStart) view.axisEnd = view.axisStart;

  // Depth first, with an explicit stack: a deep chain must not exhaust ours.
  std::vector<std::pair<std::size_t, int>> stack;
  for (auto root = roots.rbegin(); root != roots.rend(); ++root) stack.push_back({*root, 0});
  std::vector<int> rootOf(n, 0);
  while (!stack.empty()) {
    const auto [index, depth] = stack.back();
    stack.pop_back();
    const LogRecord& record = log.records[index];
    RecordView row;
    row.record = index;
    row.parent = parent[index];
    row.depth = depth;
    rootOf[index] = parent[index] < 0 ? static_cast<int>(index) : rootOf[parent[index]];
    row.root = rootOf[index];
    Classify(record, log.platform, row);
    row.timed = record.start != 0;
    row.from = row.timed ? record.start : view.axisStart;
    if (row.outcome == Outcome::Running || record.end == 0)
      row.to = std::max(view.axisEnd, row.from);
    else
      row.to = std::max(record.end, row.from);
    if (!row.timed) row.to = row.from;
    ++view.count[static_cast<int>(row.outcome)];
    view.rows.push_back(row);
    for (auto child = children[index].rbegin(); child != children[index].rend(); ++child)
      stack.push_back({*child, depth + 1});
  }
  return view;
}
