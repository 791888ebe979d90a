/*
 * Reads a log's record lines into LoggedRecord values and turns FILETIME counts into the ISO times
 * and run times the CSV should show. LoggedRecords matches each line against LogRecordPattern and
 * skips any line that does not match. Hex fields become 32-bit numbers, and each pair of hex
 * halves becomes one 64-bit FILETIME. IsoTime and Seconds give an empty string where no end was
 * logged.
 */
#include "tests/packaging/log_reading.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <regex>
#include <sstream>

#include "tests/support/log_pattern.h"

namespace {

// Example: "FFFFFFFF" gives 4294967295, the value a never-opened process logs.
std::uint32_t Hex(const std::string& text) {
  return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
}

// The high half fills the top 32 bits, so 01DD8982 FFFFFFFF followed by 01DD8983 00000000 is
// exactly one unit later.
std::uint64_t FileTime(const std::string& high, const std::string& low) {
  return (static_cast<std::uint64_t>(Hex(high)) << 32) | Hex(low);
}

}  // namespace

std::vector<LoggedRecord> LoggedRecords(const std::string& log) {
  // getline strips only the '\n', so the "\r?" lets lines that end in CR LF still match.
  static const std::regex line(std::string(LogRecordPattern) + "\r?");
  std::vector<LoggedRecord> records;
  std::istringstream stream(log);
  std::string text;
  std::smatch m;
  while (std::getline(stream, text)) {
    if (!std::regex_match(text, m, line)) continue;
    records.push_back({m[RecordNo], m[RecordValid], m[RecordLostClose], m[RecordHandleState],
                       Hex(m[RecordParentId]), Hex(m[RecordProcessId]), Hex(m[RecordHandle]),
                       Hex(m[RecordExitCode]), m[RecordSubProcessNo], m[RecordEndExitCode],
                       FileTime(m[RecordStartHigh], m[RecordStartLow]),
                       FileTime(m[RecordEndHigh], m[RecordEndLow]), m[RecordFilePathName]});
  }
  return records;
}

std::string IsoTime(std::uint64_t fileTime) {
  if (fileTime == 0) return "";
  const std::uint64_t unixEpoch = 116444736000000000ull;  // 1970-01-01 as a FILETIME
  // A FILETIME counts 100 ns units since 1601, so the epoch is subtracted first and 10,000,000
  // units make a second.
  const std::time_t seconds = static_cast<std::time_t>((fileTime - unixEpoch) / 10000000u);
  std::tm calendar{};
  gmtime_r(&seconds, &calendar);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &calendar);
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%07" PRIu64 "Z", (fileTime - unixEpoch) % 10000000u);
  return std::string(text) + fraction;
}

std::string Seconds(std::uint64_t start, std::uint64_t end) {
  if (end == 0) return "";
  // An end before its start is printed as a negative time rather than wrapping around; a one-unit
  // gap prints "0.0000001".
  const bool negative = end < start;
  const std::uint64_t units = negative ? start - end : end - start;
  char text[48];
  std::snprintf(text, sizeof text, "%s%" PRIu64 ".%07" PRIu64, negative ? "-" : "",
                units / 10000000u, units % 10000000u);
  return text;
}
