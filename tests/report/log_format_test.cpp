// The log's lines as the program writes them and tolvane-report reads them
// back: every value survives the trip, and every line the writer makes is
// one the tests' own pattern of the format accepts.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "common/log_format.h"
#include "tests/support/log_pattern.h"

namespace {

// Builds the string from the length WriteLogLine returns, which leaves out the terminating zero
// the writer puts after the text (see the cut-buffer test). The extra 1024 bytes leave room for
// the path after the fixed-size part.
std::string Written(const LogLineValues& values) {
  char line[LogLineFixedSize + 1024];
  return std::string(line, WriteLogLine(values, line, sizeof(line)));
}

// A record that is still running: handle state Open and no end time. The path holds a comma,
// backslashes and "b=c", which look like the separators between fields, so a reader that split on
// them would lose part of the path. The fields are filled in declaration order, so reordering
// LogLineValues would silently move these values into other fields.
LogLineValues Running() {
  return LogLineValues{7,     true,
                       false, LogHandleState::Open,
                       0x1A4, 0x1B0,
                       0x40,  3,
                       0,     false,
                       0,     0x01DC123456789ABCull,
                       0,     "C:\\jobs\\a, b=c.exe"};
}

TEST(LogFormat, EveryValueComesBackAsWritten) {
  LogLineValues values = Running();
  // The ended copy flips every flag and pushes the numbers to their edges, so both writer and
  // reader are tested with values unlike those of the running record.
  LogLineValues ended = values;
  // 65536 needs five digits, one more than the width the number is padded to.
  ended.no = 65536;
  ended.valid = false;
  ended.lostClose = true;
  ended.handleState = LogHandleState::OpenAndClosed;
  // All bits set, the largest ID the field can hold.
  ended.parentId = 0xFFFFFFFF;
  ended.handle = 0;
  ended.subProcessNo = 12345;
  // A code with its high bit set, so a signed read would change its value.
  ended.exitCode = 0xC0000005;
  ended.hasEndExitCode = true;
  ended.endExitCode = 0x103;
  ended.end = values.start + 1257000000;
  // The path holds the text of its own key, " FilePathName=", and a two-byte UTF-8 character. The
  // reader must take the whole rest of the line as the path and pass the bytes through unchanged.
  ended.path = "/usr/bin/na\xC3\xAFve FilePathName=x";

  for (const LogLineValues& written : {values, ended}) {
    std::string line = Written(written);
    // Every written line ends in CR LF. The reader takes the line without it, as the header test
    // also shows, so it is stripped first.
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    line.resize(line.size() - 2);
    SCOPED_TRACE(line);
    LogRecord record;
    std::string why;
    ASSERT_TRUE(IsLogRecordLine(line));
    ASSERT_TRUE(ReadLogRecord(line, record, why)) << why;
    EXPECT_EQ(record.no, static_cast<int>(written.no));
    EXPECT_EQ(record.valid, written.valid ? "Yes" : "No");
    EXPECT_EQ(record.lostClose, written.lostClose ? "Yes" : "No");
    // Of the two states written here, Open reads back as "Open" and OpenAndClosed as "?".
    EXPECT_EQ(record.handleState, written.handleState == LogHandleState::Open ? "Open" : "?");
    EXPECT_EQ(record.parentId, written.parentId);
    EXPECT_EQ(record.processId, written.processId);
    EXPECT_EQ(record.handle, written.handle);
    EXPECT_EQ(record.subProcessNo, static_cast<int>(written.subProcessNo));
    EXPECT_EQ(record.exitCode, written.exitCode);
    EXPECT_EQ(record.hasEndExitCode, written.hasEndExitCode);
    EXPECT_EQ(record.endExitCode, written.endExitCode);
    EXPECT_EQ(record.start, written.start);
    EXPECT_EQ(record.end, written.end);
    EXPECT_EQ(record.path, written.path);
  }
}

TEST(LogFormat, WrittenLinesMatchTheTestsPatternInEveryHandleState) {
  // The regex is the tests' own description of the format, kept apart from the writer. CR LF is
  // appended because Written keeps the line ending, and regex_match must match the whole line.
  const std::regex record(std::string(LogRecordPattern) + "\r\n");
  for (const LogHandleState state : {LogHandleState::NotOpened, LogHandleState::Open,
                                     LogHandleState::Closed, LogHandleState::OpenAndClosed}) {
    LogLineValues values = Running();
    values.handleState = state;
    const std::string line = Written(values);
    EXPECT_TRUE(std::regex_match(line, record)) << line;
  }
}

TEST(LogFormat, TheHeaderNamesThisVersionAndBothTimes) {
  char header[256];
  const std::size_t length =
      WriteLogHeader({2024, 2, 29, 23, 59, 58}, {2024, 3, 1, 0, 0, 7}, header, sizeof(header));
  const std::string line(header, length);
  EXPECT_TRUE(std::regex_match(line, std::regex(std::string(LogHeaderPattern) + "\r\n"))) << line;

  ASSERT_TRUE(IsLogHeader(line));
  std::string revision;
  UtcTime start{}, saved{};
  ASSERT_TRUE(ReadLogHeader(line.substr(0, line.size() - 2), revision, start, saved));
  // The header names the revision of the build that is running, not a fixed text.
  EXPECT_EQ(revision, LogRevision());
  EXPECT_EQ(start.day, 29);
  EXPECT_EQ(saved.second, 7);
}

TEST(LogFormat, ALineCutToItsBufferStaysTerminated) {
  // A 40-byte buffer is too short for any record line. It is filled with 'x' first, so a missing
  // terminator would show as an 'x' at line[length].
  char line[40];
  std::memset(line, 'x', sizeof(line));
  const std::size_t length = WriteLogLine(Running(), line, sizeof(line));
  // The cut line keeps 39 characters plus its zero. The returned length is what was kept, not what
  // the whole line would need.
  EXPECT_EQ(length, sizeof(line) - 1);
  EXPECT_EQ(line[length], '\0');
  // The number is left-aligned and padded to four characters before ", ".
  EXPECT_EQ(std::string(line).substr(0, 9), "No:7   , ");
}

}  // namespace
