/*
 * Formats the log's header and record lines straight into a caller's byte buffer. Each field is
 * rendered by snprintf into a small piece buffer and appended through LineWriter, which cuts
 * rather than overruns. The path is filtered for display and converted to the ANSI code page
 * before it is appended, and each line ends in CR LF.
 */
#include "presentation/log_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "control/settings.h"
#include "control/version.h"
#include "presentation/display_text.h"

namespace {

// Writes into out, which holds size bytes; used counts the bytes written, and a terminator is kept
// at out[used].
struct LineWriter {
  char* out;
  std::size_t size;
  std::size_t used;
};

void Append(LineWriter& line, const char* piece) {
  std::size_t length = std::strlen(piece);
  // Cuts the piece to what fits before the final zero: with size 10, used 6 and a 5-byte piece, 3
  // bytes are copied and used becomes 9. Needs used below size.
  if (line.used + length >= line.size) length = line.size - 1 - line.used;
  std::memcpy(line.out + line.used, piece, length);
  line.used += length;
  line.out[line.used] = 0;
}

// Each numbered piece is formatted in its own small area, then appended.
constexpr std::size_t PieceSize = 260;

// "<key>%-4d, "
void AppendCount(LineWriter& line, const char* key, int value) {
  char piece[PieceSize];
  std::snprintf(piece, sizeof(piece), "%s%-4d, ", key, value);
  Append(line, piece);
}

// "<key>%08X, "
void AppendHex(LineWriter& line, const char* key, DWORD value) {
  char piece[PieceSize];
  std::snprintf(piece, sizeof(piece), "%s%08X, ", key, static_cast<unsigned>(value));
  Append(line, piece);
}

// "<key>%08X %08X, ": high 32 bits first, then low 32 bits.
void AppendTime(LineWriter& line, const char* key, const FILETIME& time) {
  char piece[PieceSize];
  std::snprintf(piece, sizeof(piece), "%s%08X %08X, ", key,
                static_cast<unsigned>(time.dwHighDateTime),
                static_cast<unsigned>(time.dwLowDateTime));
  Append(line, piece);
}

const char* HandleState(const ProcessData& record) {
  // Both flags set shows a question mark; every state is padded to the same width so the columns
  // line up.
  if (record.HandleOpen == 1) return record.HandleClosed == 1 ? "Handle=?    , " : "Handle=Open , ";
  return record.HandleClosed == 1 ? "Handle=Close, " : "Handle=NA   , ";
}

}  // namespace

std::size_t ToAnsi(const WCHAR* text, char* out, std::size_t size) {
  int written =
      WideCharToMultiByte(CP_ACP, 0, text, -1, out, static_cast<int>(size), nullptr, nullptr);
  if (written <= 0) {
    out[0] = 0;
    return 0;
  }
  // The count from WideCharToMultiByte includes the terminator, which is left out of the returned
  // length; a failed or too small conversion returns 0 with out empty.
  return static_cast<std::size_t>(written - 1);
}

std::size_t FormatLogHeader(const SYSTEMTIME& start, const SYSTEMTIME& now, char* out,
                            std::size_t size) {
  int written = std::snprintf(
      out, size, " Tolvane Utility, Rev: %s, Start: %u-%u-%u %u:%u:%u, End: %u-%u-%u %u:%u:%u\r\n",
      TOLVANE_VERSION, start.wYear, start.wMonth, start.wDay, start.wHour, start.wMinute,
      start.wSecond, now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  return written < 0 ? 0 : static_cast<std::size_t>(written);
}

std::size_t FormatLogLine(const ProcessData& record, DWORD index, char* out, std::size_t size) {
  LineWriter line{out, size, 0};
  // Starts empty so that even a buffer too small for any piece holds a terminated string.
  out[0] = 0;
  AppendCount(line, "No:", static_cast<int>(index + 1));
  Append(line, record.Valid ? "Valid=Yes, " : "Valid=No , ");
  Append(line, record.LostClose ? "LostClose=Yes, " : "LostClose=No , ");
  Append(line, HandleState(record));
  AppendHex(line, "ParentID=", record.ParentID);
  AppendHex(line, "ProcessID=", record.ProcessID);
  AppendHex(line, "Handle=", static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(record.Handle)));
  AppendCount(line, "SubProcessNo=", static_cast<int>(record.SubProcessNo));
  AppendHex(line, "ExitCode=", record.ExitCode);
  // The poll's exit code appears only for records whose close was lost.
  if (record.LostClose) AppendHex(line, "EndExitCode=", record.EndExitCode);
  AppendTime(line, "tStart=", record.tStart);
  AppendTime(line, "tEnd=", record.tEnd);
  const std::uint64_t end = FileTimeValue(record.tEnd);
  // A zero end time means the end is not known, so no duration is given.
  if (end == 0) {
    Append(line, "TakeTime=unknown, ");
  } else {
    // Whole seconds from start to end, split into minutes and seconds: 125 seconds prints 2M:5S.
    const std::uint64_t seconds = (end - FileTimeValue(record.tStart)) / UnitsPerSecond;
    char piece[PieceSize];
    std::snprintf(piece, sizeof(piece), "tUseTime=%-dM:%-dS, ",
                  static_cast<int>((seconds / 60) % 65536), static_cast<int>(seconds % 60));
    Append(line, piece);
  }
  WCHAR shown[MAX_PATH];
  CopyForDisplay(shown, MAX_PATH, record.FilePathName);
  char path[4 * MAX_PATH];
  // A path that does not fit the converted buffer comes out empty, not cut.
  ToAnsi(shown, path, sizeof(path));
  Append(line, "FilePathName=");
  Append(line, path);
  Append(line, "\r\n");
  return line.used;
}
