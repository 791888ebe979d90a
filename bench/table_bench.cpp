// The record table's lookup at the sizes event capture reaches: each event
// and each process a scan meets asks GetProcessIndex for its record. One
// lookup of a process already recorded (the one a scan of a long-running
// tree makes), and the whole filling of an empty table one new process at
// a time, as a long capture fills it.
#include <benchmark/benchmark.h>

#include "bench/record_fill.h"
#include "common/wide_text.h"
#include "control/settings.h"
#include "tracking/process_table.h"

namespace {

void LookupRecorded(benchmark::State& state) {
  blEvents = TRUE;
  const DWORD count = static_cast<DWORD>(state.range(0));
  FillRecords(count);
  // The latest record: the one a scan of a still-running tree meets most.
  const ProcessData& last = DataArray[count - 1];
  const DWORD parent = last.ParentID, pid = last.ProcessID;
  WCHAR name[MAX_PATH];
  WideCopy(name, MAX_PATH, last.ExeName);
  int wrong = 0;
  for (auto _ : state)
    if (GetProcessIndex(name, parent, pid) != count - 1) ++wrong;
  state.counters["wrong"] = wrong;
  state.counters["records"] = RecordCount;
  ClearRecords();
  blEvents = FALSE;
}
BENCHMARK(LookupRecorded)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMicrosecond);

void FillByLookup(benchmark::State& state) {
  blEvents = TRUE;
  const DWORD count = static_cast<DWORD>(state.range(0));
  int wrong = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClearRecords();
    state.ResumeTiming();
    for (DWORD i = 0; i < count; ++i) {
      // PIDs come back after a while, under new parents.
      const DWORD pid = 0x1000 + i % 30000;
      const DWORD index = GetProcessIndex(WSTR("cc1plus"), 0x400 + i / 30000, pid);
      if (index != i) ++wrong;
      FillRecordKey(index, 0x400 + i / 30000, pid, WSTR("cc1plus"));
    }
  }
  state.counters["wrong"] = wrong;
  state.counters["records"] = RecordCount;
  ClearRecords();
  blEvents = FALSE;
}
BENCHMARK(FillByLookup)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);

}  // namespace
