// A whole saved log, byte for byte, against a copy kept beside the tests:
// any change to the log's keys, padding, order, header, the shown names or
// the note after the records shows up here as a difference.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/wide_text.h"
#include "control/settings.h"
#include "presentation/log_file.h"
#include "tests/logic/program_state.h"

namespace {

const std::string GoldenPath = TOLVANE_SOURCE_DIR "/tests/logic/golden/fixed_run.log";

const std::uint64_t Start = 0x01DC123456789ABCull;
const std::uint64_t Second = 10000000;

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

ProcessData Running(DWORD parent, DWORD pid, const std::string& path, std::uintptr_t handle) {
  ProcessData record = MakeRecord(parent, pid, path);
  record.Handle = reinterpret_cast<HANDLE>(handle);
  record.HandleOpen = 1;
  record.tStart = MakeFileTime(Start + pid * Second);
  return record;
}

ProcessData Ended(DWORD parent, DWORD pid, const std::string& path, std::uint64_t duration,
                  DWORD code) {
  ProcessData record = Running(parent, pid, path, 0x100 + pid * 4);
  record.HandleOpen = 0;
  record.HandleClosed = 1;
  record.ExitCode = code;
  record.tEnd = MakeFileTime(FileTimeValue(record.tStart) + duration);
  return record;
}

// Records of every state the log knows, under names that try its limits:
// spaces and commas, non-ASCII letters, characters beyond the BMP, control
// characters that would start a new line or a terminal sequence, an unpaired
// surrogate, an empty name and the longest path.
void StageRecords() {
  DWORD count = 0;
  DataArray[count++] = Running(1, 0x1A4, "C:\\Program Files\\Tolvane\\Tolvane.exe", 0x40);
  DataArray[count++] = Ended(0x1A4, 0x1B0, "C:\\jobs\\naïve résumé €.exe", 1257 * Second / 10, 2);

  ProcessData lost =
      Ended(0x1A4, 0x1C8, "C:\\jobs\\tab\there\x1b[31mred\x7f.exe", 59 * Second, 0xC0000005);
  lost.LostClose = 1;
  lost.EndExitCode = 0x103;
  DataArray[count++] = lost;

  ProcessData system = MakeRecord(0, 4, "System");
  system.Valid = 0;
  DataArray[count++] = system;

  ProcessData both = Ended(0x1B0, 0x2000, "/usr/bin/🙂-smile", 0, 1);
  both.HandleOpen = 1;
  both.tEnd = MakeFileTime(0);
  DataArray[count++] = both;

  ProcessData lone = Running(0x1B0, 0x2004, "C:\\lone.exe", 0x7FFFFFFC);
  lone.FilePathName[3] = 0xD800;  // an unpaired surrogate in place of "l"
  DataArray[count++] = lone;

  DataArray[count++] = Running(0x1B0, 0x2008, "", 0);

  ProcessData forged = Running(0x1B0, 0x200C, "evil\r\nNo:99   , Valid=Yes\u0085.exe", 0xFFFF);
  forged.SubProcessNo = 12345;
  DataArray[count++] = forged;

  DataArray[count++] = Ended(0xFFFFFFFF, 0xFFFFFFFC, "C:\\a, FilePathName=b.exe",
                             (65537ull * 60 + 1) * Second, 0xFFFF);

  std::string longest = "/home/";
  while (Wide(longest).size() < 259) longest += "ж";
  DataArray[count++] = Ended(0x1A4, 0x3000, longest, 3 * Second + 1, 0);

  RecordCount = count;
}

TEST(GoldenLog, FixedRunSavesTheKeptBytes) {
  ResetProgramState();
  const std::string folder = sim::ProgramFolder();
  tProgramStart = SYSTEMTIME{2024, 2, 4, 29, 23, 59, 58, 0};
  sim::SetClock(sim::FileTimeOf(2024, 3, 1, 0, 0, 7, 250));
  StageRecords();
  GetLogFileName();

  // A first save that fails leaves its note after the records of the next.
  sim::Fail(sim::Op::CreateFile, 1, 1, 5);
  ASSERT_EQ(blFileSave(), SaveRetry);
  ASSERT_EQ(blFileSave(), SaveWritten);

  const std::string saved = sim::ReadFileBytes(folder + "/Tolvane0.log");
  const std::string golden = ReadWhole(GoldenPath);
  if (saved != golden) std::ofstream(TOLVANE_BUILD_DIR "/fixed_run.log", std::ios::binary) << saved;
  EXPECT_EQ(saved, golden) << "the log as saved is in " TOLVANE_BUILD_DIR "/fixed_run.log";
}

}  // namespace
