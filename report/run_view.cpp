#include "report/run_view.h"

#include <algorithm>
#include <cstdio>
#include <queue>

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

// PIDs are reused: the parent is the record with the child's ParentID whose
// lifetime holds the child's start, the latest started of them (the first
// listed of equal starts). A record without a start, or a child without one,
// has no time to tell by, so it qualifies. Records are taken one PID at a
// time and their children in order of start: a record whose end has passed
// one child's start has passed every later one's too and leaves for good,
// so that a long log costs n log n rather than a search per child.
std::vector<int> ParentsOf(const RunLog& log) {
  const std::vector<LogRecord>& records = log.records;
  const std::size_t n = records.size();
  std::vector<int> parent(n, -1);
  std::vector<std::size_t> byPid(n), byParent(n);
  for (std::size_t i = 0; i < n; ++i) byPid[i] = byParent[i] = i;
  std::sort(byPid.begin(), byPid.end(), [&](std::size_t a, std::size_t b) {
    if (records[a].processId != records[b].processId)
      return records[a].processId < records[b].processId;
    return records[a].start != records[b].start ? records[a].start < records[b].start : a < b;
  });
  std::sort(byParent.begin(), byParent.end(), [&](std::size_t a, std::size_t b) {
    if (records[a].parentId != records[b].parentId)
      return records[a].parentId < records[b].parentId;
    return records[a].start < records[b].start;
  });
  // Latest start first; of equal starts, the record listed first.
  const auto later = [&](std::size_t a, std::size_t b) {
    return records[a].start != records[b].start ? records[a].start > records[b].start : a < b;
  };
  // A max-heap under "later": its top is the latest started.
  const auto earlier = [&](std::size_t a, std::size_t b) { return later(b, a); };

  std::size_t g = 0;
  for (std::size_t q = 0; q < n;) {
    const std::uint32_t pid = records[byParent[q]].parentId;
    std::size_t qEnd = q;
    while (qEnd < n && records[byParent[qEnd]].parentId == pid) ++qEnd;
    while (g < n && records[byPid[g]].processId < pid) ++g;
    std::size_t gEnd = g;
    while (gEnd < n && records[byPid[gEnd]].processId == pid) ++gEnd;
    if (g == gEnd) {
      q = qEnd;
      continue;
    }
    // For a child without a start every record of the PID qualifies: the
    // latest started, or the runner-up when that is the child itself.
    std::size_t best = byPid[g], second = n;
    for (std::size_t k = g + 1; k < gEnd; ++k) {
      const std::size_t i = byPid[k];
      if (later(i, best)) {
        second = best;
        best = i;
      } else if (second == n || later(i, second)) {
        second = i;
      }
    }
    // Records of the PID without a start come first in byPid; the first
    // listed of them is what a timed child falls back on.
    std::size_t untimed = n, timed = g;
    for (; timed < gEnd && records[byPid[timed]].start == 0; ++timed)
      untimed = std::min(untimed, byPid[timed]);

    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(earlier)> alive(earlier);
    for (; q < qEnd; ++q) {
      const std::size_t child = byParent[q];
      const std::uint64_t moment = records[child].start;
      if (moment == 0) {
        const std::size_t chosen = best != child ? best : second;
        parent[child] = chosen == n ? -1 : static_cast<int>(chosen);
        continue;
      }
      for (; timed < gEnd && records[byPid[timed]].start <= moment; ++timed)
        alive.push(byPid[timed]);
      const auto ended = [&](std::size_t i) {
        return records[i].end != 0 && records[i].end < moment;
      };
      while (!alive.empty() && ended(alive.top())) alive.pop();
      std::size_t chosen = n;
      if (!alive.empty() && alive.top() != child) {
        chosen = alive.top();
      } else if (!alive.empty()) {
        alive.pop();
        while (!alive.empty() && ended(alive.top())) alive.pop();
        if (!alive.empty()) chosen = alive.top();
        alive.push(child);
      }
      if (chosen == n) chosen = untimed;
      parent[child] = chosen == n ? -1 : static_cast<int>(chosen);
    }
    g = gEnd;
  }
  return parent;
}

// A loop of parents (equal start times, reused PIDs) would hide its members:
// in each loop the member listed first becomes a root. Each record is walked
// once; a walk that meets its own path has found a loop.
void BreakLoops(std::vector<int>& parent) {
  enum : char { Unseen, OnPath, Done };
  std::vector<char> state(parent.size(), Unseen);
  std::vector<int> path;
  for (std::size_t i = 0; i < parent.size(); ++i) {
    path.clear();
    int at = static_cast<int>(i);
    while (at >= 0 && state[at] == Unseen) {
      state[at] = OnPath;
      path.push_back(at);
      at = parent[at];
    }
    if (at >= 0 && state[at] == OnPath) {
      int first = at;
      for (int member = parent[at]; member != at; member = parent[member])
        first = std::min(first, member);
      parent[first] = -1;
    }
    for (const int member : path) state[member] = Done;
  }
}

}  // namespace

void ClassifyEnd(const LogRecord& record, LogPlatform platform, RecordView& view) {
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

bool CodeKnown(Outcome outcome) {
  return outcome != Outcome::Running && outcome != Outcome::Unknown;
}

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
  std::vector<int> parent = ParentsOf(log);
  BreakLoops(parent);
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
    ClassifyEnd(record, log.platform, row);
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
