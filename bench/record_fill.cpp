/*
 * Fills the shared record table with synthetic processes for the benchmarks, and empties it again.
 * ClearRecords waits for each record's waiter thread, and it resets the table only once every
 * waiter has ended.
 */
#include "bench/record_fill.h"

#include <time.h>

#include <cstdint>
#include <cstring>

#include "common/wide_text.h"
#include "platform/process_services.h"
#include "tracking/process_table.h"

void FillRecords(DWORD count) {
  ClearRecords();
  // Record i starts i * 10000 FILETIME units (1 ms) after this one.
  const std::uint64_t start = 0x01DD6A8F3C1B2D40ull;
  for (DWORD i = 0; i < count; ++i) {
    if (!ChunkReady(i)) break;
    ProcessData& record = DataArray[i];
    record.Valid = 1;
    // Groups of 40 records share a parent, so records 40 to 79 get 0x1F41; the first record of
    // each group carries SubProcessNo 39.
    record.ParentID = 0x1F40 + i / 40;
    record.ProcessID = 0x2000 + i;
    record.SubProcessNo = i % 40 == 0 ? 39 : 0;
    // Even records have ended, with exit code 2 and an end 2.3 s after their start; odd records
    // still run, with an open handle and an end of 0.
    record.HandleOpen = i % 2;
    record.HandleClosed = 1 - i % 2;
    record.ExitCode = i % 2 == 0 ? 2 : STILL_ACTIVE;
    record.Handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x40 + 4 * i));
    record.tStart = MakeFileTime(start + i * 10000ull);
    record.tEnd = MakeFileTime(i % 2 == 0 ? start + i * 10000ull + 23000000ull : 0);
    record.KernelTime = MakeFileTime(120000ull * i);
    record.UserTime = MakeFileTime(340000ull * i);
    FormatTextW(record.ExeName, MAX_PATH, WSTR("worker-%d"), static_cast<int>(i % 17));
    FormatTextW(record.FilePathName, MAX_PATH,
                WSTR("/home/builder/projects/tolvane/jobs/nightly/bin/worker-%d"),
                static_cast<int>(i % 17));
  }
  RecordCount = count;
}

bool ClearRecords() {
  bool allEnded = true;
  for (DWORD i = 0; i < RecordCount; ++i) {
    // Synthetic records have no waiter; real ones end once their process
    // has, which the caller has seen to.
    if (DataArray[i].WaiterThread == nullptr) continue;
    // Polls up to 20000 times, 1 ms apart, which is about 20 s. On timeout the waiter handle is
    // still closed below, and the table is kept.
    for (int waited = 0; ReadRecord(i).HandleClosed != 1; ++waited) {
      if (waited == 20000) {
        allEnded = false;
        break;
      }
      timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    CloseHandle(DataArray[i].WaiterThread);
  }
  if (!allEnded) return false;  // a waiter still owns its record: leave the table
  ResetRecordTable();
  RecordCount = 0;
  return true;
}
