/*
 * Writes the log's header and record lines as fixed key/value text, and reads both back. A record
 * line is built piece by piece through a LineWriter, which cuts the text once the caller's buffer
 * is full. The readers strip the padding, tell the two Handle keys apart, and parse hexadecimal,
 * decimal and FILETIME values. ReadLogRecord takes the path off first, from after its key, so
 * separators inside a path never split the line into pieces.
 */
#include "common/log_format.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "control/version.h"

namespace {

// A header line starts with these characters; IsLogHeader tests for them and ReadLogHeader skips
// them.
const char HeaderStart[] = " Tolvane Utility, Rev: ";
const char LineEnd[] = "\r\n";
const char Separator[] = ", ";

// The record line's keys in their order. "No" is followed by ':', the others
// by '='; "Handle" comes twice, first for the handle's state and then for its
// value, and is read back as HandleStateKey and HandleKey.
const char NoKey[] = "No";
const char ValidKey[] = "Valid";
const char LostCloseKey[] = "LostClose";
const char HandleKey[] = "Handle";
const char HandleStateKey[] = "HandleState";
const char ParentIdKey[] = "ParentID";
const char ProcessIdKey[] = "ProcessID";
const char SubProcessNoKey[] = "SubProcessNo";
const char ExitCodeKey[] = "ExitCode";
const char EndExitCodeKey[] = "EndExitCode";
const char StartKey[] = "tStart";
const char EndKey[] = "tEnd";
const char UseTimeKey[] = "tUseTime";
// Written whole in place of tUseTime when the end is 0; the reader stores it under a TakeTime key
// that no check requires.
const char UnknownUseTime[] = "TakeTime=unknown";
const char PathKey[] = "FilePathName";

// The padded widths: counts are left-aligned in 4, yes/no words in 3, the
// handle's state in 5; hexadecimal values always have 8 digits.
constexpr int CountWidth = 4;
constexpr int AnswerWidth = 3;
constexpr int HandleStateWidth = 5;

const char* Answer(bool yes) { return yes ? "Yes" : "No"; }

// Any value other than the three named ones, NotOpened included, is written as NA.
const char* HandleStateWord(LogHandleState state) {
  switch (state) {
    case LogHandleState::Open:
      return "Open";
    case LogHandleState::Closed:
      return "Close";
    case LogHandleState::OpenAndClosed:
      return "?";
    case LogHandleState::NotOpened:
      break;
  }
  return "NA";
}

// A bounded line: out holds size chars, used of them are filled, and a terminator always follows
// them.
struct LineWriter {
  char* out;
  std::size_t size;
  std::size_t used;
};

void Append(LineWriter& line, const char* piece) {
  std::size_t length = std::strlen(piece);
  // A piece that does not fit is cut to the room left before the terminator, so nothing is copied
  // once used reaches size - 1. The buffer must hold at least one char.
  if (line.used + length >= line.size) length = line.size - 1 - line.used;
  std::memcpy(line.out + line.used, piece, length);
  line.used += length;
  line.out[line.used] = 0;
}

// Each numbered piece is formatted in its own small area, then appended.
constexpr std::size_t PieceSize = 260;

// With key No and ':', a count of 7 gives "No:7   , ", the number padded to four columns.
void AppendCount(LineWriter& line, const char* key, char after, int value) {
  char piece[PieceSize];
  std::snprintf(piece, sizeof(piece), "%s%c%-*d%s", key, after, CountWidth, value, Separator);
  Append(line, piece);
}

void AppendWord(LineWriter& line, const char* key, int width, const char* word) {
  char piece[PieceSize];
  std::snprintf(piece, sizeof(piece), "%s=%-*s%s", key, width, word, Separator);
  Append(line, piece);
}

// Always 8 uppercase digits, so 0x1F40 gives ParentID=00001F40.
void AppendHex(LineWriter& line, const char* key, std::uint32_t value) {
  char piece[PieceSize];
  std::snprintf(piece, sizeof(piece), "%s=%08X%s", key, static_cast<unsigned>(value), Separator);
  Append(line, piece);
}

// High 32 bits first, then low 32 bits.
void AppendTime(LineWriter& line, const char* key, std::uint64_t time) {
  char piece[PieceSize];
  std::snprintf(piece, sizeof(piece), "%s=%08X %08X%s", key, static_cast<unsigned>(time >> 32),
                static_cast<unsigned>(time & 0xFFFFFFFFu), Separator);
  Append(line, piece);
}

// Whole minutes (kept to 16 bits) and the seconds left over.
void AppendUseTime(LineWriter& line, std::uint64_t start, std::uint64_t end) {
  if (end == 0) {
    Append(line, UnknownUseTime);
    Append(line, Separator);
    return;
  }
  // Whole seconds only: an end 23000000 units after the start is 2 s, written tUseTime=0M:2S; 150
  // s is written 2M:30S.
  const std::uint64_t seconds = (end - start) / FileTimeUnitsPerSecond;
  char piece[PieceSize];
  std::snprintf(piece, sizeof(piece), "%s=%-dM:%-dS%s", UseTimeKey,
                static_cast<int>((seconds / 60) % 65536), static_cast<int>(seconds % 60),
                Separator);
  Append(line, piece);
}

// Strips spaces from both ends, which undoes the writer's padding ("No " becomes "No"); a string
// of only spaces gives an empty string.
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool ReadHex(const std::string& text, std::uint32_t& value) {
  // At most 8 digits, so the value fits in 32 bits; either case is read, and on failure value is
  // left partly built.
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

bool ReadDecimal(const std::string& text, int& value) {
  // At most 9 digits keeps the value below 10^9, inside int; no sign is accepted.
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// "01DD8983 AF9C00D5": the high half first.
bool ReadFileTime(const std::string& text, std::uint64_t& value) {
  // Splits at the first space; each half must be a full ReadHex value.
  const std::size_t space = text.find(' ');
  std::uint32_t high, low;
  if (space == std::string::npos || !ReadHex(text.substr(0, space), high) ||
      !ReadHex(text.substr(space + 1), low))
    return false;
  value = (static_cast<std::uint64_t>(high) << 32) | low;
  return true;
}

}  // namespace

std::size_t WriteLogHeader(const UtcTime& start, const UtcTime& saved, char* out,
                           std::size_t size) {
  // Fields are written without zero padding, so month 1 day 5 appears as 1-5.
  int written = std::snprintf(
      out, size, "%s%s, Start: %u-%u-%u %u:%u:%u, End: %u-%u-%u %u:%u:%u%s", HeaderStart,
      TOLVANE_VERSION, static_cast<unsigned>(start.year), static_cast<unsigned>(start.month),
      static_cast<unsigned>(start.day), static_cast<unsigned>(start.hour),
      static_cast<unsigned>(start.minute), static_cast<unsigned>(start.second),
      static_cast<unsigned>(saved.year), static_cast<unsigned>(saved.month),
      static_cast<unsigned>(saved.day), static_cast<unsigned>(saved.hour),
      static_cast<unsigned>(saved.minute), static_cast<unsigned>(saved.second), LineEnd);
  // This is snprintf's count, which exceeds size when the header was cut; an encoding error gives
  // 0.
  return written < 0 ? 0 : static_cast<std::size_t>(written);
}

std::size_t WriteLogLine(const LogLineValues& values, char* out, std::size_t size) {
  LineWriter line{out, size, 0};
  // The terminator is written first, so a line with nothing appended is still a valid empty
  // string; this needs size of at least 1.
  out[0] = 0;
  AppendCount(line, NoKey, ':', static_cast<int>(values.no));
  AppendWord(line, ValidKey, AnswerWidth, Answer(values.valid));
  AppendWord(line, LostCloseKey, AnswerWidth, Answer(values.lostClose));
  AppendWord(line, HandleKey, HandleStateWidth, HandleStateWord(values.handleState));
  AppendHex(line, ParentIdKey, values.parentId);
  AppendHex(line, ProcessIdKey, values.processId);
  AppendHex(line, HandleKey, values.handle);
  AppendCount(line, SubProcessNoKey, '=', static_cast<int>(values.subProcessNo));
  AppendHex(line, ExitCodeKey, values.exitCode);
  // EndExitCode is written only when the values carry one, and the reader treats it as optional.
  if (values.hasEndExitCode) AppendHex(line, EndExitCodeKey, values.endExitCode);
  AppendTime(line, StartKey, values.start);
  AppendTime(line, EndKey, values.end);
  AppendUseTime(line, values.start, values.end);
  Append(line, PathKey);
  Append(line, "=");
  // The path is appended as given and last, so everything after FilePathName= belongs to it.
  Append(line, values.path);
  Append(line, LineEnd);
  // The length returned excludes the terminator; a cut line lacks its line end.
  return line.used;
}

const char* LogRevision() { return TOLVANE_VERSION; }

bool IsLogHeader(const std::string& line) {
  return line.compare(0, std::strlen(HeaderStart), HeaderStart) == 0;
}

bool IsLogRecordLine(const std::string& line) {
  // A record line starts with No:, while the header starts with a space.
  return line.compare(0, std::strlen(NoKey) + 1, std::string(NoKey) + ":") == 0;
}

// " Tolvane Utility, Rev: 1.0.0.3, Start: 2026-12-11 15:24:17, End: ..."
bool ReadLogHeader(const std::string& line, std::string& revision, UtcTime& start, UtcTime& saved) {
  // Expects a line that IsLogHeader accepts; a line shorter than the header start makes substr
  // throw std::out_of_range.
  const std::size_t from = std::strlen(HeaderStart);
  const std::size_t comma = line.find(',', from);
  // The revision is the text up to the first comma. Without a comma it takes the rest of the line,
  // the times cannot be read, and false is returned.
  revision = line.substr(from, comma - from);
  const std::string times = comma == std::string::npos ? "" : line.substr(comma);
  // True only when all twelve numbers are read; their ranges are not checked.
  return std::sscanf(times.c_str(), ", Start: %d-%d-%d %d:%d:%d, End: %d-%d-%d %d:%d:%d",
                     &start.year, &start.month, &start.day, &start.hour, &start.minute,
                     &start.second, &saved.year, &saved.month, &saved.day, &saved.hour,
                     &saved.minute, &saved.second) == 12;
}

// The pieces before the path, split at the separator as the line has them.
bool ReadLogRecord(const std::string& line, LogRecord& record, std::string& why) {
  const std::string pathStart = std::string(PathKey) + "=";
  // The path is found first, at the first FilePathName=, so commas inside the path never split the
  // head.
  const std::size_t at = line.find(pathStart);
  if (at == std::string::npos) {
    why = std::string("no ") + PathKey;
    return false;
  }
  record.path = line.substr(at + pathStart.size());
  std::map<std::string, std::string> fields;
  const std::string head = line.substr(0, at);
  const std::string noStart = std::string(NoKey) + ":";
  int handles = 0;
  // Pieces are cut at ", ", and any empty piece is skipped.
  for (std::size_t from = 0; from < head.size();) {
    std::size_t to = head.find(Separator, from);
    if (to == std::string::npos) to = head.size();
    const std::string piece = head.substr(from, to - from);
    from = to + std::strlen(Separator);
    if (piece.empty()) continue;
    std::string key, value;
    if (piece.compare(0, noStart.size(), noStart) == 0) {
      key = NoKey;
      value = piece.substr(noStart.size());
    } else {
      const std::size_t equals = piece.find('=');
      if (equals == std::string::npos) {
        why = "unexpected piece: " + piece;
        return false;
      }
      key = piece.substr(0, equals);
      value = piece.substr(equals + 1);
    }
    // The first Handle becomes HandleState and any later one Handle; a key met again replaces its
    // earlier value.
    if (key == HandleKey) key = handles++ == 0 ? HandleStateKey : HandleKey;
    fields[key] = Trimmed(value);
  }
  // EndExitCode, tUseTime and any unknown key are optional; every key in this list must appear.
  for (const char* key : {NoKey, ValidKey, LostCloseKey, HandleStateKey, ParentIdKey, ProcessIdKey,
                          HandleKey, SubProcessNoKey, ExitCodeKey, StartKey, EndKey}) {
    if (fields.count(key) == 0) {
      why = std::string("incomplete record: no ") + key;
      return false;
    }
  }
  // These three are kept as their trimmed words, not checked against Yes, No or the state words.
  record.valid = fields[ValidKey];
  record.lostClose = fields[LostCloseKey];
  record.handleState = fields[HandleStateKey];
  const struct {
    const char* key;
    std::uint32_t* value;
  } hexes[] = {{ParentIdKey, &record.parentId},
               {ProcessIdKey, &record.processId},
               {HandleKey, &record.handle},
               {ExitCodeKey, &record.exitCode}};
  for (const auto& hex : hexes) {
    if (!ReadHex(fields[hex.key], *hex.value)) {
      why = std::string("not a hexadecimal ") + hex.key + ": " + fields[hex.key];
      return false;
    }
  }
  if (fields.count(EndExitCodeKey)) {
    // Set before parsing, so a malformed EndExitCode leaves it true while the function returns
    // false.
    record.hasEndExitCode = true;
    if (!ReadHex(fields[EndExitCodeKey], record.endExitCode)) {
      why = std::string("not a hexadecimal ") + EndExitCodeKey + ": " + fields[EndExitCodeKey];
      return false;
    }
  }
  // No and SubProcessNo must be plain digit strings of at most 9 digits.
  if (!ReadDecimal(fields[NoKey], record.no) ||
      !ReadDecimal(fields[SubProcessNoKey], record.subProcessNo)) {
    why = std::string("not a number: ") + NoKey + " or " + SubProcessNoKey;
    return false;
  }
  // Both times need their two hexadecimal halves; one message names both keys.
  if (!ReadFileTime(fields[StartKey], record.start) || !ReadFileTime(fields[EndKey], record.end)) {
    why = std::string("not a time: ") + StartKey + " or " + EndKey;
    return false;
  }
  return true;
}
