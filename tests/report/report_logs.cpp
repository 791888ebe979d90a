/*
 * Supplies log text for the report tests in two ways. Fixture files are read whole, in binary,
 * from the source tree. Record lines are formatted in the writer's layout, with times given as
 * 100-nanosecond counts from a fixed base, so rare states can be written on purpose.
 */
#include "tests/report/report_logs.h"

#include <cstdio>
#include <fstream>
#include <iterator>

std::string LogFixture(const std::string& name) {
  // Binary mode keeps the CR LF endings and the final zero byte exactly as the program wrote them.
  std::ifstream file(TOLVANE_SOURCE_DIR "/tests/report/logs/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

const char* const TestHeader =
    " Tolvane Utility, Rev: 1.0.0.3, Start: 2026-12-11 15:24:17, End: 2026-12-11 15:24:47\r\n";

std::uint64_t At(double seconds) {
  // 2026-12-11 15:24:17 UTC as seconds since 1601.
  const std::uint64_t base = 13441476257ULL * 10000000ULL;
  // Seconds times 10,000,000 gives 100-nanosecond ticks. For example, At(0.5) is the base plus
  // 5,000,000.
  return base + static_cast<std::uint64_t>(seconds * 10000000.0);
}

std::string RecordLine(const LineFields& f) {
  char head[400];
  std::snprintf(head, sizeof(head),
                "No:%-4d, Valid=Yes, LostClose=No , Handle=%s, ParentID=%08X, ProcessID=%08X, "
                "Handle=%08X, SubProcessNo=0   , ExitCode=%08X, tStart=%08X %08X, "
                "tEnd=%08X %08X, ",
                f.no, f.handleState, f.parentId, f.processId, 0x40u + 4u * f.no, f.exitCode,
                static_cast<unsigned>(f.start >> 32), static_cast<unsigned>(f.start),
                static_cast<unsigned>(f.end >> 32), static_cast<unsigned>(f.end));
  std::string line = head;
  // An end of zero means the record never ended, and the line then says TakeTime=unknown.
  // Otherwise the whole seconds are split into minutes and seconds: 125 seconds gives
  // "tUseTime=2M:5S".
  if (f.end == 0) {
    line += "TakeTime=unknown, ";
  } else {
    const std::uint64_t s = (f.end - f.start) / 10000000;
    line += "tUseTime=" + std::to_string(s / 60) + "M:" + std::to_string(s % 60) + "S, ";
  }
  return line + "FilePathName=" + f.path + "\r\n";
}
