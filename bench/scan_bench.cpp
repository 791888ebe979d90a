// GetProcessList over trees of 10, 100 and 1000 real processes, among
// about 575 processes (also 3000 with 100, and 1100 with the largest tree). The first scan, which
// opens every handle and starts every waiter, is reported apart; the
// timed scans are the steady ones of a running monitor.
#include <benchmark/benchmark.h>
#include <time.h>

#include <map>

#include "bench/population.h"
#include "tracking/process_table.h"
#include "tracking/tree_scan.h"

namespace {

double CpuMilliseconds() {
  timespec used;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) * 1e3 + static_cast<double>(used.tv_nsec) / 1e6;
}

void ScanTree(benchmark::State& state) {
  const Population& tree = UseTree(static_cast<int>(state.range(0)));
  UseBackground(static_cast<int>(state.range(1)));
  const DWORD root = static_cast<DWORD>(tree.root);
  // Kept per tree size: the framework runs a benchmark more than once.
  static std::map<int, double> firstScanCpu;
  const bool first = RecordCount == 0;
  const double before = CpuMilliseconds();
  GetProcessList(root);
  if (first) firstScanCpu[tree.processes] = CpuMilliseconds() - before;
  state.counters["first_scan_cpu_ms"] = firstScanCpu[tree.processes];
  for (auto _ : state) benchmark::DoNotOptimize(GetProcessList(root));
  state.counters["records"] = RecordCount;
  state.counters["processes"] = ProcessCount();
}
BENCHMARK(ScanTree)
    ->Args({10, 575})
    ->Args({100, 575})
    ->Args({100, 3000})
    ->Args({1000, 1100})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
