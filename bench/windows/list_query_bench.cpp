// CPU time of one read of the process list, the way a scan reads it and the
// Toolhelp way it used to, side by side in one process over the same
// population. Prints one line: "list query <ms> ms, toolhelp walk <ms> ms".
//
//   tolvane_list_bench.exe [rounds]     rounds of each (200)
//
// Only this process's own CPU is counted; under Wine the server's share of
// each read comes on top (scripts/bench --windows measures it as a whole).
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process_services.h"

namespace {

unsigned long long OwnCpu() {
  FILETIME creation, exit, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
  const auto value = [](const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return value(kernel) + value(user);
}

void CountListed(const LISTED_PROCESS*, void* count) { ++*static_cast<int*>(count); }

int ListQuery() {
  int count = 0;
  ListProcessTree(0, CountListed, &count);
  return count;
}

int ToolhelpWalk() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  if (Process32FirstW(snapshot, &entry)) {
    do ++count;
    while (Process32NextW(snapshot, &entry));
  }
  CloseHandle(snapshot);
  return count;
}

// Milliseconds of CPU per read.
double Measure(int (*read)(), int rounds, int* listed) {
  *listed = read();  // warms buffers and caches
  const unsigned long long before = OwnCpu();
  for (int i = 0; i < rounds; ++i) read();
  return static_cast<double>(OwnCpu() - before) / 10000.0 / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  if (rounds <= 0) {
    std::fprintf(stderr, "usage: tolvane_list_bench.exe [rounds]\n");
    return 2;
  }
  int queried = 0, walked = 0;
  const double query = Measure(ListQuery, rounds, &queried);
  const double walk = Measure(ToolhelpWalk, rounds, &walked);
  std::printf("list query %.3f ms, toolhelp walk %.3f ms (%d and %d processes)\n", query, walk,
              queried, walked);
  return 0;
}
