#include "tracking/process_table.h"

#include <atomic>
#include <new>
#include <unordered_map>
#include <vector>

#include "common/wide_text.h"
#include "control/settings.h"
#include "tracking/command_lines.h"

namespace {

struct RecordChunk {
  ProcessData records[RecordChunkSize];
  std::mutex locks[RecordChunkSize];
  DWORD flags[3][RecordChunkSize];  // ModulePathRead, EventWatched, EndSignal
};

constexpr DWORD MaxChunks = EventDataArraySize / RecordChunkSize;

// The first chunk is the table a run without event capture has, there from
// the start. A later chunk's pointer is published before any record in it
// is handed to a waiter, and never changes afterwards.
RecordChunk FirstChunk;
std::atomic<RecordChunk*> Chunks[MaxChunks] = {&FirstChunk};

// The room one scan may need beyond the stop test, as the fixed table had.
constexpr DWORD ScanMargin = 23;

// The records of each PID, oldest first, so that a lookup costs as much
// among 65,536 records as among ten: every process a scan meets and every
// event asks for its record. Main thread only, like the key fields.
// Records 0 to Indexed - 1 are in it.
std::unordered_map<DWORD, std::vector<DWORD>> ByPid;
DWORD Indexed = 0;

// Brings ByPid up to RecordCount. Records placed without GetProcessIndex
// are indexed under the PID they hold; a table that shrank is indexed
// anew. False when no memory is left for it.
bool IndexRecords(void) {
  if (RecordCount < Indexed) {
    ByPid.clear();
    Indexed = 0;
  }
  try {
    for (; Indexed < RecordCount; ++Indexed) ByPid[DataArray[Indexed].ProcessID].push_back(Indexed);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

bool ChunkReady(DWORD index) {
  std::atomic<RecordChunk*>& slot = Chunks[index / RecordChunkSize];
  if (slot.load(std::memory_order_acquire) != nullptr) return true;
  RecordChunk* chunk = new (std::nothrow) RecordChunk();
  if (chunk == nullptr) return false;
  slot.store(chunk, std::memory_order_release);
  return true;
}

const RecordTable DataArray{};
const RecordLockTable RecordLock{};
const RecordFlagTable ModulePathRead{0};
const RecordFlagTable EventWatched{1};
const RecordFlagTable EndSignal{2};
DWORD RecordCount = 0;

ProcessData& RecordTable::operator[](DWORD index) const {
  return Chunks[index / RecordChunkSize]
      .load(std::memory_order_acquire)
      ->records[index % RecordChunkSize];
}

DWORD& RecordFlagTable::operator[](DWORD index) const {
  return Chunks[index / RecordChunkSize]
      .load(std::memory_order_acquire)
      ->flags[flag][index % RecordChunkSize];
}

std::mutex& RecordLockTable::operator[](DWORD index) const {
  return Chunks[index / RecordChunkSize]
      .load(std::memory_order_acquire)
      ->locks[index % RecordChunkSize];
}

DWORD RecordCapacity(void) { return blEvents ? EventDataArraySize : DataArraySize; }

DWORD TableNearlyFull(void) { return RecordCapacity() - ScanMargin; }

DWORD RecordChunkCount(void) {
  DWORD count = 0;
  while (count < MaxChunks && Chunks[count].load(std::memory_order_acquire) != nullptr) ++count;
  return count;
}

void FillRecordKey(DWORD index, DWORD parentPid, DWORD pid, const WCHAR* exeName) {
  ProcessData& record = DataArray[index];
  record.Valid = 1;
  record.ParentID = parentPid;
  record.ProcessID = pid;
  WideCopy(record.ExeName, MAX_PATH, exeName);
}

DWORD GetProcessIndex(const WCHAR* exeName, DWORD parentPid, DWORD pid) {
  if (!IndexRecords()) return NoFreeRecord;
  // Only the main thread writes the key fields, so they are read unlocked.
  const auto same = ByPid.find(pid);
  if (same != ByPid.end()) {
    for (const DWORD i : same->second) {
      const ProcessData& record = DataArray[i];
      if (record.ParentID == parentPid && record.ProcessID == pid &&
          WideEqualsIgnoringAsciiCase(record.ExeName, exeName))
        return i;
    }
  }
  return AddProcessRecord(pid);
}

DWORD AddProcessRecord(DWORD pid) {
  if (!IndexRecords()) return NoFreeRecord;
  if (RecordCount >= RecordCapacity() || !ChunkReady(RecordCount)) return NoFreeRecord;
  try {
    ByPid[pid].push_back(RecordCount);
  } catch (const std::bad_alloc&) {
    return NoFreeRecord;
  }
  ++Indexed;
  ModulePathRead[RecordCount] = 0;
  EventWatched[RecordCount] = 0;
  {
    std::lock_guard<std::mutex> guard(RecordLock[RecordCount]);
    EndSignal[RecordCount] = 0;
  }
  return RecordCount++;
}

std::vector<DWORD> RecordsOfPid(DWORD pid) {
  if (!IndexRecords()) return {};
  const auto same = ByPid.find(pid);
  return same == ByPid.end() ? std::vector<DWORD>{} : same->second;
}

ProcessData ReadRecord(DWORD index) {
  std::lock_guard<std::mutex> guard(RecordLock[index]);
  return DataArray[index];
}

ProcessData ReadRecord(DWORD index, DWORD* endSignal) {
  std::lock_guard<std::mutex> guard(RecordLock[index]);
  *endSignal = EndSignal[index];
  return DataArray[index];
}

void ResetRecordTable(void) {
  for (DWORD i = 0; i < RecordChunkSize; ++i) {
    std::lock_guard<std::mutex> guard(FirstChunk.locks[i]);
    FirstChunk.records[i] = ProcessData{};
    FirstChunk.flags[0][i] = FirstChunk.flags[1][i] = FirstChunk.flags[2][i] = 0;
  }
  for (DWORD c = 1; c < MaxChunks; ++c) delete Chunks[c].exchange(nullptr);
  RecordCount = 0;
  ResetCommandLines();
  ByPid.clear();
  Indexed = 0;
}

bool SameCreation(const FILETIME& a, const FILETIME& b) {
  const std::uint64_t first = FileTimeValue(a), second = FileTimeValue(b);
  if (first == 0 || second == 0) return false;
  const std::uint64_t step = CreationTimeStep();
  // One is the other counted down to its step, or they are equal.
  return (first > second ? first - second : second - first) < step;
}

std::uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME MakeFileTime(std::uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

bool RecordEnded(const ProcessData& record) {
  return record.HandleClosed != 0 || record.LostClose != 0;
}

bool RecordRunning(const ProcessData& record) {
  return record.HandleOpen == 1 && !RecordEnded(record);
}
