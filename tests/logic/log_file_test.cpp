// The log's name, its exact text, and a save that never destroys the
// previous log, on the simulated platform's real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "common/wide_text.h"
#include "control/settings.h"
#include "presentation/log_file.h"
#include "presentation/log_lines.h"
#include "tests/logic/program_state.h"

namespace {

// Printed in the log as its two 32-bit halves, "01DC1234 56789ABC".
const std::uint64_t Start = 0x01DC123456789ABCull;

// Keeps only the returned length, so the string holds exactly the bytes FormatLogLine wrote, with
// no terminator.
std::string Line(const ProcessData& record, DWORD index) {
  char line[LogLineSize];
  std::size_t length = FormatLogLine(record, index, line, sizeof(line));
  return std::string(line, length);
}

// An open, still running record: handle 0x40, started at Start, with no end time.
ProcessData Watched() {
  ProcessData record = MakeRecord(0x32, 0x64, "C:\\t\\Tolvane.exe");
  record.Handle = reinterpret_cast<HANDLE>(0x40);
  record.HandleOpen = 1;
  record.tStart = MakeFileTime(Start);
  return record;
}

// The duration is in 100-ns units: 1257000000 is 125.7 s, which is 0x4AEC4C40 and makes the end's
// low half 0x56789ABC + 0x4AEC4C40 = 0xA164E6FC, shown as tUseTime=2M:5S with the tenths dropped.
ProcessData Ended(std::uint64_t duration, DWORD code) {
  ProcessData record = Watched();
  record.HandleOpen = 0;
  record.HandleClosed = 1;
  record.ExitCode = code;
  record.tEnd = MakeFileTime(Start + duration);
  return record;
}

// The name becomes the test's name; index is zero-based and printed one higher after "No:".
struct LineCase {
  const char* name;
  ProcessData record;
  DWORD index;
  std::string line;
};

class LogLineTest : public ::testing::TestWithParam<LineCase> {};

// The comparison covers the whole line, trailing "\r\n" included.
TEST_P(LogLineTest, RecordGivesItsExactLine) {
  EXPECT_EQ(Line(GetParam().record, GetParam().index), GetParam().line);
}

// The part shared by every record built from Watched: ids in eight upper-case hex digits, and
// SubProcessNo left-justified in four places.
const std::string Fixed =
    "ParentID=00000032, ProcessID=00000064, Handle=00000040, SubProcessNo=0   , ";

// Takes the record by value, so a captureless lambda can change a copy for one case.
ProcessData With(ProcessData record, void (*change)(ProcessData&)) {
  change(record);
  return record;
}

// In the minutes case, 65537 minutes and 1 s print as 1M:1S, so the minutes are kept modulo 65536;
// index 1233 prints as No:1234, filling the four places with no padding.
INSTANTIATE_TEST_SUITE_P(
    Records, LogLineTest,
    ::testing::Values(
        LineCase{"running", Watched(), 0,
                 "No:1   , Valid=Yes, LostClose=No , Handle=Open , " + Fixed +
                     "ExitCode=00000000, tStart=01DC1234 56789ABC, tEnd=00000000 00000000, "
                     "TakeTime=unknown, FilePathName=C:\\t\\Tolvane.exe\r\n"},
        LineCase{"ended_after_125_7_seconds", Ended(1257000000, 2), 9,
                 "No:10  , Valid=Yes, LostClose=No , Handle=Close, " + Fixed +
                     "ExitCode=00000002, tStart=01DC1234 56789ABC, tEnd=01DC1234 A164E6FC, "
                     "tUseTime=2M:5S, FilePathName=C:\\t\\Tolvane.exe\r\n"},
        LineCase{"minutes_wrap_at_65536", Ended(65537ull * 60 * 10000000 + 10000000, 0), 0,
                 "No:1   , Valid=Yes, LostClose=No , Handle=Close, " + Fixed +
                     "ExitCode=00000000, tStart=01DC1234 56789ABC, tEnd=01DC35F7 C0D4773C, "
                     "tUseTime=1M:1S, FilePathName=C:\\t\\Tolvane.exe\r\n"},
        LineCase{
            "lost_close_adds_its_exit_code",
            With(Watched(),
                 [](ProcessData& r) {
                   // A lost close adds an EndExitCode field right after ExitCode.
                   r.LostClose = 1;
                   r.EndExitCode = 3;
                 }),
            1233,
            "No:1234, Valid=Yes, LostClose=Yes, Handle=Open , " + Fixed +
                "ExitCode=00000000, EndExitCode=00000003, tStart=01DC1234 56789ABC, "
                "tEnd=00000000 00000000, TakeTime=unknown, FilePathName=C:\\t\\Tolvane.exe\r\n"},
        LineCase{"both_flags",
                 With(Ended(0, 1),
                      [](ProcessData& r) {
                        // With both open and closed set, the handle state prints as "?", and a
                        // zero end makes the time "unknown" even though ExitCode is 1.
                        r.HandleOpen = 1;
                        r.tEnd = MakeFileTime(0);
                      }),
                 0,
                 "No:1   , Valid=Yes, LostClose=No , Handle=?    , " + Fixed +
                     "ExitCode=00000001, tStart=01DC1234 56789ABC, tEnd=00000000 00000000, "
                     "TakeTime=unknown, FilePathName=C:\\t\\Tolvane.exe\r\n"},
        LineCase{"never_opened",
                 With(MakeRecord(0x32, 0x64, "System"), [](ProcessData& r) { r.Valid = 0; }), 0,
                 "No:1   , Valid=No , LostClose=No , Handle=NA   , ParentID=00000032, "
                 "ProcessID=00000064, Handle=00000000, SubProcessNo=0   , ExitCode=00000000, "
                 "tStart=00000000 00000000, tEnd=00000000 00000000, TakeTime=unknown, "
                 "FilePathName=System\r\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// "é" is one UTF-16 unit but two UTF-8 bytes, so 259 units give a line well past 259 bytes; the
// path must still end the line whole, before "\r\n".
TEST(LogLine, LongNonAsciiPathReachesTheLineWhole) {
  std::string path = "C:\\";
  while (Wide(path).size() < 259) path += "é";
  ProcessData record = MakeRecord(1, 2, path);
  ASSERT_EQ(WideLength(record.FilePathName), 259u);
  const std::string line = Line(record, 0);
  EXPECT_EQ(line.substr(line.size() - path.size() - 2), path + "\r\n");
}

// A saved log's bytes, written out here rather than made by the program's own
// formatting: the header of the start and save time of LogFileTest, the
// lines of its two records, and the lines of records a scan could not open.
const std::string Header =
    " Tolvane Utility, Rev: 1.0.0.3, Start: 2026-1-2 3:4:5, End: 2026-1-2 3:4:5\r\n";
// What Watched gives at index 0.
const std::string RunningLine =
    "No:1   , Valid=Yes, LostClose=No , Handle=Open , ParentID=00000032, ProcessID=00000064, "
    "Handle=00000040, SubProcessNo=0   , ExitCode=00000000, tStart=01DC1234 56789ABC, "
    "tEnd=00000000 00000000, TakeTime=unknown, FilePathName=C:\\t\\Tolvane.exe\r\n";
// What Ended(1257000000, 2) gives at index 1; it matches the second parametric case apart from the
// number.
const std::string EndedLine =
    "No:2   , Valid=Yes, LostClose=No , Handle=Close, ParentID=00000032, ProcessID=00000064, "
    "Handle=00000040, SubProcessNo=0   , ExitCode=00000002, tStart=01DC1234 56789ABC, "
    "tEnd=01DC1234 A164E6FC, tUseTime=2M:5S, FilePathName=C:\\t\\Tolvane.exe\r\n";

// The line of a record made by MakeRecord alone: Valid=Yes but Handle=NA, with zero handle, code
// and times; the number is left-justified in four places and the ids are eight upper-case hex
// digits.
std::string NotOpenedLine(unsigned number, unsigned parent, unsigned pid, const std::string& path) {
  char start[80];
  std::snprintf(start, sizeof(start), "No:%-4u, ", number);
  char ids[80];
  std::snprintf(ids, sizeof(ids), "ParentID=%08X, ProcessID=%08X, ", parent, pid);
  return start + std::string("Valid=Yes, LostClose=No , Handle=NA   , ") + ids +
         "Handle=00000000, SubProcessNo=0   , ExitCode=00000000, tStart=00000000 00000000, "
         "tEnd=00000000 00000000, TakeTime=unknown, FilePathName=" +
         path + "\r\n";
}

// The whole file: header, lines, any error note, then one zero byte.
std::string Saved(const std::string& lines, const std::string& note = "") {
  return Header + lines + note + std::string(1, '\0');
}

// Each test starts from fresh state with two records, running and ended, and a log name already
// chosen; TearDown then requires no open file handle, no live heap block and no misused handle.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    folder = sim::ProgramFolder();
    // SYSTEMTIME order is year, month, day of week, day, hour, minute, second, ms, so this is
    // 2026-1-2 3:4:5 as in Header's Start.
    tProgramStart = SYSTEMTIME{2026, 1, 5, 2, 3, 4, 5, 0};
    DataArray[0] = Watched();
    DataArray[1] = Ended(1257000000, 2);
    RecordCount = 2;
    GetLogFileName();
  }
  void TearDown() override {
    EXPECT_EQ(sim::OpenHandleCount("file"), 0);
    EXPECT_EQ(sim::LiveHeapBlocks(), 0);
    EXPECT_EQ(sim::HandleMisuseCount(), 0);
  }

  std::string Log() { return sim::ReadFileBytes(folder + "/Tolvane0.log"); }

  std::string folder;
};

// SetUp already chose Tolvane0.log; with 0 and 1 present, the next choice counts on to 2.
TEST_F(LogFileTest, NameSkipsTheLogsOfEarlierRuns) {
  EXPECT_EQ(Narrow(szLogFileName), "Tolvane0.log");
  std::ofstream(folder + "/Tolvane0.log") << "run 0";
  std::ofstream(folder + "/Tolvane1.log") << "run 1";
  GetLogFileName();
  EXPECT_EQ(Narrow(szLogFileName), "Tolvane2.log");
}

// The save goes through a temporary and leaves none behind; a table of zero records still gives
// the header and the zero byte.
TEST_F(LogFileTest, SaveWritesHeaderRecordsAndAZeroByte) {
  ASSERT_EQ(blFileSave(), SaveWritten);
  EXPECT_EQ(Log(), Saved(RunningLine + EndedLine));
  EXPECT_FALSE(sim::FileExists(folder + "/Tolvane0.log.tmp"));

  RecordCount = 0;
  ASSERT_EQ(blFileSave(), SaveWritten) << "an empty table still saves its header";
  EXPECT_EQ(Log(), Saved(""));
}

TEST_F(LogFileTest, LostCloseLineCarriesItsEndExitCode) {
  DataArray[1].LostClose = 1;
  DataArray[1].EndExitCode = 0x103;
  ASSERT_EQ(blFileSave(), SaveWritten);
  EXPECT_EQ(Log(), Saved(RunningLine +
                         "No:2   , Valid=Yes, LostClose=Yes, Handle=Close, ParentID=00000032, "
                         "ProcessID=00000064, Handle=00000040, SubProcessNo=0   , "
                         "ExitCode=00000002, EndExitCode=00000103, tStart=01DC1234 56789ABC, "
                         "tEnd=01DC1234 A164E6FC, tUseTime=2M:5S, "
                         "FilePathName=C:\\t\\Tolvane.exe\r\n"));
}

// The simulated call to fail, the error it reports, and the note szErrMsg must then hold.
struct FailingStep {
  sim::Op op;
  DWORD error;
  const char* note;
};

// Each step first saves one record cleanly to have a previous log, then fails a save of two: it
// must return SaveRetry, leave the previous bytes and no temporary, and set the note. A short
// write with error 0 is still reported as error 112.
TEST_F(LogFileTest, AFailedStepLeavesThePreviousLogWholeAndNotesTheError) {
  const FailingStep steps[] = {
      {sim::Op::CreateFile, 5,
       "\n  WARNING: blFileSave(): Create file failed with error 5 (Access is denied)"},
      {sim::Op::WriteFile, 112,
       "\n  WARNING: blFileSave(): Write file failed with error 112 (There is not enough space "
       "on the disk)"},
      {sim::Op::ShortWrite, 0,
       "\n  WARNING: blFileSave(): Write file failed with error 112 (There is not enough space "
       "on the disk)"},
      {sim::Op::FlushFileBuffers, 112,
       "\n  WARNING: blFileSave(): Flush file failed with error 112 (There is not enough space "
       "on the disk)"},
      {sim::Op::MoveFile, 32,
       "\n  WARNING: blFileSave(): Replace file failed with error 32 (The process cannot access "
       "the file because it is being used by another process)"},
  };
  for (const FailingStep& step : steps) {
    SCOPED_TRACE(step.note);
    RecordCount = 1;
    blErrMsg = FALSE;
    ASSERT_EQ(blFileSave(), SaveWritten);
    const std::string previous = Log();

    RecordCount = 2;
    sim::Fail(step.op, 1, 1, step.error);
    EXPECT_EQ(blFileSave(), SaveRetry);
    EXPECT_EQ(Log(), previous);
    EXPECT_FALSE(sim::FileExists(folder + "/Tolvane0.log.tmp"));
    EXPECT_TRUE(blErrMsg);
    EXPECT_EQ(Narrow(szErrMsg), step.note);

    // Every later save carries the note after the records.
    ASSERT_EQ(blFileSave(), SaveWritten);
    EXPECT_EQ(Log(), Saved(RunningLine + EndedLine, step.note));
  }
}

// Another program holding the log makes the replace fail with error 32; once it lets go, the next
// save writes and carries that error's note.
TEST_F(LogFileTest, LogHeldOpenByAnotherProgramIsRetried) {
  ASSERT_EQ(blFileSave(), SaveWritten);
  sim::LockFile(folder + "/Tolvane0.log", true);
  EXPECT_EQ(blFileSave(), SaveRetry);
  sim::LockFile(folder + "/Tolvane0.log", false);
  EXPECT_EQ(blFileSave(), SaveWritten);
  EXPECT_EQ(Log(), Saved(RunningLine + EndedLine,
                         "\n  WARNING: blFileSave(): Replace file failed with error 32 (The "
                         "process cannot access the file because it is being used by another "
                         "process)"));
}

// Links sit at the log's name and at a temporary's name; the save must leave outside.txt as "keep"
// and make the log a regular file.
TEST_F(LogFileTest, PlantedSymbolicLinksAreReplacedNotFollowed) {
  const std::string outside = folder + "/outside.txt";
  std::ofstream(outside) << "keep";
  // In place of the log reserved at start-up, and at the temporary's name.
  ASSERT_EQ(unlink((folder + "/Tolvane0.log").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (folder + "/Tolvane0.log").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (folder + "/Tolvane0.log.100.tmp").c_str()), 0);

  ASSERT_EQ(blFileSave(), SaveWritten);
  EXPECT_EQ(sim::ReadFileBytes(outside), "keep");
  struct stat status;
  ASSERT_EQ(lstat((folder + "/Tolvane0.log").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(Log(), Saved(RunningLine + EndedLine));
}

// "€" is three UTF-8 bytes per unit, so this is the widest single line; it must be saved whole.
TEST_F(LogFileTest, OneRecordWithTheLongestPathIsSavedWhole) {
  std::string path = "C:\\";
  while (Wide(path).size() < 259) path += "€";
  DataArray[0] = MakeRecord(1, 2, path);
  RecordCount = 1;
  ASSERT_EQ(blFileSave(), SaveWritten);
  EXPECT_EQ(Log(), Saved(NotOpenedLine(1, 1, 2, path)));
}

// 1001 lines of over 400 bytes each make a text of some 400 KB; every line must come out, in order
// and numbered 1 to 1001.
TEST_F(LogFileTest, ManyRecordsOutgrowTheFirstGuess) {
  for (DWORD i = 0; i < 1001; ++i) {
    std::string path = "C:\\" + std::string(200, 'p') + std::to_string(i);
    DataArray[i] = MakeRecord(1, i, path);
  }
  RecordCount = 1001;
  ASSERT_EQ(blFileSave(), SaveWritten);
  std::string lines;
  for (unsigned i = 0; i < 1001; ++i)
    lines += NotOpenedLine(i + 1, 1, i, "C:\\" + std::string(200, 'p') + std::to_string(i));
  EXPECT_EQ(Log(), Saved(lines));
}

// Without memory for the text the save gives up at once: it shows the message, waits for a key
// without reading it, and leaves the previous log as it was.
TEST_F(LogFileTest, NoMemoryForTheTextEndsTheRunAfterAKey) {
  ASSERT_EQ(blFileSave(), SaveWritten);
  const std::string previous = Log();
  sim::Fail(sim::Op::HeapAlloc, 0);
  sim::PushKey('k');
  EXPECT_EQ(blFileSave(), SaveCannotGoOn);
  EXPECT_EQ(sim::MessageBoxes(),
            std::vector<std::string>{"FileSave(): Can't allocate memory to list process!"});
  EXPECT_EQ(sim::PendingKeys(), 1u) << "the key is left unread";
  EXPECT_EQ(Log(), previous);
}

// When FormatMessage fails, the note keeps the error number with empty parentheses.
TEST_F(LogFileTest, ErrorWithoutSystemTextStillLeavesANote) {
  sim::Fail(sim::Op::FormatMessage);
  SetLastError(1234);
  printError(WSTR("blFileSave(): Create file"));
  EXPECT_EQ(Narrow(szErrMsg), "\n  WARNING: blFileSave(): Create file failed with error 1234 ()");
}

}  // namespace
