// The record table: one record per process met, kept for the whole run.
#pragma once

#include <mutex>
#include <vector>

#include "platform/process_services.h"

struct ProcessData {
  DWORD Valid;         // 1 once a scan has filled the record
  DWORD HandleOpen;    // 1 while a waiter holds the open process handle
  DWORD HandleClosed;  // 1 once the waiter saw the end and released the handle
  DWORD LostClose;     // 1 when the poll saw the end before the waiter did
  DWORD ParentID;
  DWORD ProcessID;
  DWORD SubProcessNo;  // children counted by the latest scan
  DWORD ExitCode;      // read by the waiter; 0xFFFF when the read failed
  DWORD EndExitCode;   // read by the lost-close poll
  FILETIME tStart;
  FILETIME tEnd;  // zero while running or not yet read
  FILETIME KernelTime;
  FILETIME UserTime;
  HANDLE Handle;        // stays in the field after its release, for display
  HANDLE WaiterThread;  // null until a watch starts; never closed
  WCHAR ExeName[MAX_PATH];
  WCHAR FilePathName[MAX_PATH];
};

// The exit code a record holds when its process's code could not be read.
constexpr DWORD UnreadExitCode = 0xFFFF;

// The table's size without event capture, and its bound with it.
constexpr DWORD DataArraySize = 1024;
constexpr DWORD EventDataArraySize = 65536;

// Records and their locks live in chunks of this many, taken as records come
// and never moved or freed, so a waiter's record stays where it was while
// the table grows. The first chunk is always there.
constexpr DWORD RecordChunkSize = 1024;

// Returned by GetProcessIndex when every slot is in use, or no memory is
// left for another.
constexpr DWORD NoFreeRecord = 0xFFFFFFFFu;

// DataArray[i], RecordLock[i], and the flag tables' [i] (ModulePathRead,
// EventWatched, EndSignal) reach
// record i, its lock and its flags, for any i below RecordCount.
struct RecordTable {
  ProcessData& operator[](DWORD index) const;
};
struct RecordLockTable {
  std::mutex& operator[](DWORD index) const;
};
struct RecordFlagTable {
  int flag;  // which of a record's flags
  DWORD& operator[](DWORD index) const;
};

extern const RecordTable DataArray;
extern DWORD RecordCount;

// 1 once the record's FilePathName was read from a module of its process:
// the executable of a process never changes, so the scan reads it no more.
// The record table clears it for every record it adds. Kept in the
// record's chunk, for the main thread alone.
extern const RecordFlagTable ModulePathRead;

// 1 when the record's process is followed by event capture: it has no
// waiter, its Handle (if any) is the capture's and only shown, and its end
// comes as the capture's end report. Kept like ModulePathRead.
extern const RecordFlagTable EventWatched;

// The signal that ended the record's process (GetProcessEndSignal), 0 for
// an end of its own or one not known. Written with the exit code, under
// the record's lock, by whoever completes the record.
extern const RecordFlagTable EndSignal;

// The waiter thread of a record and the main thread meet on the fields the
// waiter writes (ExitCode, the times, HandleOpen, HandleClosed) and on the
// process handle. Every access to those fields, and every use of the
// handle outside the waiter's own wait, happens under the record's lock.
extern const RecordLockTable RecordLock;

// How many records the table may hold: DataArraySize, or EventDataArraySize
// with event capture on.
DWORD RecordCapacity(void);

// The monitoring loop stops the run once a scan leaves more records than
// this: the capacity less 23. The slots above it are no promise of room:
// one scan may meet more new processes than that, and those it meets with
// the table full go unrecorded.
DWORD TableNearlyFull(void);

// Takes the chunk that holds index, on the main thread; false when no
// memory is left for it. GetProcessIndex calls it for each new record.
bool ChunkReady(DWORD index);

// Chunks taken so far, the first one included.
DWORD RecordChunkCount(void);

// Index of the oldest record keyed by (parent, PID, name, ASCII case
// ignored); adds a record at RecordCount when none matches, or NoFreeRecord
// when the table is full. The caller fills a new record with that PID.
// Records placed directly, with RecordCount raised over them, are found
// too.
DWORD GetProcessIndex(const WCHAR* exeName, DWORD parentPid, DWORD pid);

// Adds a record at RecordCount whatever the table holds already, for a
// process that must not fall on an earlier record of the same key;
// NoFreeRecord when the table is full.
DWORD AddProcessRecord(DWORD pid);

// The records that hold pid, oldest first.
std::vector<DWORD> RecordsOfPid(DWORD pid);

// Fills the key of the record at index (Valid, ParentID, ProcessID and
// ExeName) as the process was met, by a scan or by an event alike.
void FillRecordKey(DWORD index, DWORD parentPid, DWORD pid, const WCHAR* exeName);

// A consistent copy of one record, taken under its lock.
ProcessData ReadRecord(DWORD index);
// The same with the record's EndSignal, read under the same lock.
ProcessData ReadRecord(DWORD index, DWORD* endSignal);

// Empties the table for a new run: the first chunk is zeroed in place (a
// waiter left from an earlier run may still write its record there), the
// later ones are given back, so their waiters must have ended.
void ResetRecordTable(void);

// Whether two creation times, each either counted in the backend's step or
// finer, name the same moment; false when either is zero.
bool SameCreation(const FILETIME& a, const FILETIME& b);

// The 64-bit value of a FILETIME, and back.
std::uint64_t FileTimeValue(const FILETIME& time);

// Ended: its waiter, the lost-close poll or the capture saw the end.
// Running: not ended, and watched through a handle or by the capture.
bool RecordEnded(const ProcessData& record);
bool RecordRunning(const ProcessData& record);
FILETIME MakeFileTime(std::uint64_t value);
