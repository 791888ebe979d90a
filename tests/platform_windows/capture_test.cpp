// Event capture (-ev) on real Win32 processes: the test is the root of the
// watched tree, in the job the capture makes, and a burst of processes too
// brief for any scan is recorded from the job's reports alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "control/settings.h"
#include "tests/platform_windows/child_process.h"
#include "tracking/event_capture.h"
#include "tracking/process_table.h"

namespace {

bool IsWorker(const ProcessData& record) {
  const std::wstring name(reinterpret_cast<const wchar_t*>(record.ExeName));
  return _wcsicmp(name.c_str(), WorkerName().c_str()) == 0;
}

TEST(EventCapture, EveryProcessOfABriefBurstIsRecordedWithItsCode) {
  blEvents = TRUE;
  ASSERT_EQ(StartEventCapture(GetCurrentProcessId()), nullptr);
  const DWORD firstRecord = RecordCount;
  Child parent;
  ASSERT_TRUE(StartChild(WorkerPath(), L"burst", ChildInput{}, DETACHED_PROCESS, &parent));

  // The burst's records: the parent's, and those of everything below it.
  auto burst = [&] {
    std::set<DWORD> tree{parent.pid};
    std::vector<ProcessData> found;
    for (bool grew = true; grew;) {
      grew = false;
      for (DWORD i = firstRecord; i < RecordCount; ++i) {
        const ProcessData record = ReadRecord(i);
        if (!IsWorker(record) || tree.count(record.ProcessID) != 0) continue;
        if (record.ProcessID != parent.pid && tree.count(record.ParentID) == 0) continue;
        tree.insert(record.ProcessID);
        grew = true;
      }
    }
    for (DWORD i = firstRecord; i < RecordCount; ++i) {
      const ProcessData record = ReadRecord(i);
      if (IsWorker(record) && tree.count(record.ProcessID) != 0) found.push_back(record);
    }
    return found;
  };
  const bool complete = WaitUntil(
      [&] {
        TakeCapturedProcesses();
        const std::vector<ProcessData> records = burst();
        if (records.size() < 28) return false;
        for (const ProcessData& record : records)
          if (record.HandleClosed != 1) return false;
        return true;
      },
      Patience);
  const std::vector<ProcessData> records = burst();
  EXPECT_TRUE(complete) << records.size() << " of 28 recorded";
  if (!complete)
    for (DWORD i = firstRecord; i < RecordCount; ++i) {
      const ProcessData record = ReadRecord(i);
      std::printf("%lu %lx %lx %ls %lu %lu\n", static_cast<unsigned long>(i),
                  static_cast<unsigned long>(record.ParentID),
                  static_cast<unsigned long>(record.ProcessID),
                  reinterpret_cast<const wchar_t*>(record.ExeName),
                  static_cast<unsigned long>(record.HandleClosed),
                  static_cast<unsigned long>(record.ExitCode));
    }
  std::map<DWORD, int> codes;
  for (const ProcessData& record : records) {
    EXPECT_EQ(record.HandleClosed, 1u);
    EXPECT_NE(record.tStart.dwHighDateTime, 0u);
    ++codes[record.ExitCode];
  }
  std::map<DWORD, int> expected{{3, 1}};
  for (DWORD code = 10; code < 30; ++code) expected[code] = 1;
  for (DWORD code = 50; code < 57; ++code) expected[code] = 1;
  EXPECT_EQ(codes, expected);
  FinishChild(&parent);
  blEvents = FALSE;
}

// A parent starting 500 children one after another, each ending at once:
// the capture must open each before its parent has waited for it and let it
// go, and report every one with its code, from its end report alone.
TEST(EventCapture, EveryChildOfALongSequenceOfInstantChildrenIsRecordedWithItsCode) {
  blEvents = TRUE;
  ASSERT_EQ(StartEventCapture(GetCurrentProcessId()), nullptr);
  const DWORD firstRecord = RecordCount;
  constexpr DWORD Count = 500;
  FILETIME creation, exit, kernel, user;
  const auto cpu = [&] {
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    return (static_cast<unsigned long long>(kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime) +
           (static_cast<unsigned long long>(user.dwHighDateTime) << 32 | user.dwLowDateTime);
  };
  const unsigned long long cpuBefore = cpu();
  Child parent;
  ASSERT_TRUE(StartChild(WorkerPath(), L"sequence " + std::to_wstring(Count), ChildInput{},
                         DETACHED_PROCESS, &parent));
  std::map<DWORD, int> codes;
  DWORD ended = 0, unended = 0, leftBehind = 0;
  const auto children = [&] {
    codes.clear();
    ended = unended = leftBehind = 0;
    for (DWORD i = firstRecord; i < RecordCount; ++i) {
      const ProcessData record = ReadRecord(i);
      if (record.ParentID != parent.pid || !IsWorker(record)) continue;
      if (record.HandleClosed != 1) {
        ++unended;
      } else if (IsBriefChildCode(record.ExitCode)) {
        ++codes[record.ExitCode];
        ++ended;
      } else {
        ++leftBehind;
      }
    }
  };
  // The parent ends after its last child; the capture's reports of the last
  // children may come a little later, but not a minute later.
  DWORD lastRecordCount = RecordCount;
  ULONGLONG quietSince = GetTickCount64();
  WaitUntil(
      [&] {
        TakeCapturedProcesses();
        children();
        if (RecordCount != lastRecordCount) {
          lastRecordCount = RecordCount;
          quietSince = GetTickCount64();
        }
        const bool parentEnded = WaitForSingleObject(parent.process, 0) == WAIT_OBJECT_0;
        return parentEnded && (ended >= Count || GetTickCount64() - quietSince > Patience);
      },
      Patience * 4);
  CAPTURE_LOSSES losses;
  GetCaptureLosses(&losses);
  std::printf(
      "%lu of %lu children recorded ended, %lu still open; %.0f us of this process's CPU "
      "per child; the capture's losses: %lu unopened, %lu events lost, %lu dropped; records "
      "%lu to %lu\n",
      static_cast<unsigned long>(ended), static_cast<unsigned long>(Count),
      static_cast<unsigned long>(unended), static_cast<double>(cpu() - cpuBefore) / 10.0 / Count,
      static_cast<unsigned long>(losses.Unopened), static_cast<unsigned long>(losses.EventsLost),
      static_cast<unsigned long>(losses.Dropped), static_cast<unsigned long>(firstRecord),
      static_cast<unsigned long>(RecordCount));
  // What else was recorded, when a child is missing or something was left
  // behind: a child named or parented otherwise, or ended otherwise.
  if (ended < Count || leftBehind != 0)
    for (DWORD i = firstRecord, shown = 0; i < RecordCount && shown < 10; ++i) {
      const ProcessData record = ReadRecord(i);
      const bool child =
          record.ParentID == parent.pid && IsWorker(record) && IsBriefChildCode(record.ExitCode);
      if (record.ProcessID == parent.pid || child) continue;
      ++shown;
      std::printf("also recorded: pid %lu parent %lu %ls closed %lu code %lu\n",
                  static_cast<unsigned long>(record.ProcessID),
                  static_cast<unsigned long>(record.ParentID),
                  reinterpret_cast<const wchar_t*>(record.ExeName),
                  static_cast<unsigned long>(record.HandleClosed),
                  static_cast<unsigned long>(record.ExitCode));
    }
  // 4, or the starts the parent had to try again (Wine's, see the worker).
  DWORD parentCode = 0;
  GetExitCodeProcess(parent.process, &parentCode);
  const DWORD retried = SequenceStartsRetried(parent.process);
  EXPECT_TRUE(parentCode == 4 || retried != 0) << "the parent ended with " << parentCode;
  if (retried != 0 || leftBehind != 0)
    std::printf("%lu starts tried again; %lu processes they left behind recorded\n",
                static_cast<unsigned long>(retried), static_cast<unsigned long>(leftBehind));
  EXPECT_LE(leftBehind, retried);
  std::map<DWORD, int> expected;
  for (DWORD i = 0; i < Count; ++i) ++expected[10 + i % 200];
  EXPECT_EQ(codes, expected);
  EXPECT_EQ(unended, 0u);
  FinishChild(&parent);
  blEvents = FALSE;
}

}  // namespace
