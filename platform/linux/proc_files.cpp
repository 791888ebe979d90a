/*
 * Reads /proc/<pid>/stat and /proc/<pid>/exe, under "self" for pid 0, either through an open
 * descriptor of /proc or by full path. ParseProcStat finds the command name between the first '('
 * and the last ')' and then walks the space-separated fields after it. It keeps a few numbers and
 * mixes the address fields into imageMark. ReadExecutablePath strips the kernel's deleted-file
 * mark from the link it reads.
 */
#include "platform/linux/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Reads the leading digits only: "1234 " gives 1234. A leading '-' or an empty field is rejected.
bool ParseNumber(const char* field, const char* end, std::uint64_t* value) {
  std::uint64_t number = 0;
  const char* p = field;
  if (p < end && *p == '-') return false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p)
    number = number * 10 + static_cast<std::uint64_t>(*p - '0');
  if (p == field) return false;
  *value = number;
  return true;
}

// With pid 0 the name becomes "self/stat". The largest 32-bit pid, "4294967295/stat", still fits
// the callers' 32 bytes.
void ProcFileName(char* name, std::size_t size, DWORD pid, const char* file) {
  if (pid == 0)
    std::snprintf(name, size, "self/%s", file);
  else
    std::snprintf(name, size, "%u/%s", static_cast<unsigned>(pid), file);
}

int OpenAtProc(int procFolder, const char* relative) {
  if (procFolder != AT_FDCWD) return openat(procFolder, relative, O_RDONLY | O_CLOEXEC);
  char full[64];
  std::snprintf(full, sizeof full, "/proc/%s", relative);
  return open(full, O_RDONLY | O_CLOEXEC);
}

}  // namespace

bool ParseProcStat(const char* text, std::size_t length, ProcStat* stat) {
  const char* end = text + length;
  // The first '(' and the last ')' keep a name such as "a) (b" whole. For "12 (a) b) S 1 ...", the
  // name is "a) b".
  const char* open = static_cast<const char*>(std::memchr(text, '(', length));
  const char* close = nullptr;
  for (const char* p = end; p > text; --p)
    if (p[-1] == ')') {
      close = p - 1;
      break;
    }
  if (open == nullptr || close == nullptr || close < open) {
    errno = EINVAL;
    return false;
  }
  std::size_t nameLength = static_cast<std::size_t>(close - open - 1);
  if (nameLength >= sizeof stat->name) nameLength = sizeof stat->name - 1;
  std::memcpy(stat->name, open + 1, nameLength);
  stat->name[nameLength] = 0;

  // Fields counted as proc(5) counts them: (1) pid, (2) comm, then from (3).
  std::uint64_t parent = 0, threads = 0, user = 0, kernel = 0, start = 0, exitStatus = 0;
  std::uint64_t imageMark = 0, startCode = 0, startStack = 0;
  bool exitStatusShown = false;
  // comm is field 2, and each token raises the count before the switch, so the first token after
  // ')' is field 3.
  int field = 2;
  // Stopping at 51 leaves the remaining fields unread. A zombie raises the limit to 52.
  int lastField = 51;  // the exit status (52) is looked for on zombies only
  bool parsed = true;
  for (const char* p = close + 1; p < end && field < lastField;) {
    while (p < end && *p == ' ') ++p;
    if (p >= end) break;
    const char* token = p;
    while (p < end && *p != ' ' && *p != '\n') ++p;
    ++field;
    switch (field) {
      case 3:  // (3) state
        stat->state = *token;
        if (stat->state == 'Z') lastField = 52;
        break;
      case 4:  // (4) ppid
        parsed = parsed && ParseNumber(token, p, &parent);
        break;
      case 14:  // (14) utime, in clock ticks
        parsed = parsed && ParseNumber(token, p, &user);
        break;
      case 15:  // (15) stime, in clock ticks
        parsed = parsed && ParseNumber(token, p, &kernel);
        break;
      case 20:  // (20) num_threads
        parsed = parsed && ParseNumber(token, p, &threads);
        break;
      case 22:  // (22) starttime, in clock ticks since boot
        parsed = parsed && ParseNumber(token, p, &start);
        break;
      case 52:  // (52) exit_code, a wait status
        // A value above 0xFFFF cannot be a wait status, so it is treated as absent.
        exitStatusShown = ParseNumber(token, p, &exitStatus) && exitStatus <= 0xFFFF;
        break;
      case 26:  // (26) startcode
      case 27:  // (27) endcode
      case 28:  // (28) startstack
      case 45:  // (45) start_data to (51) env_end
      case 46:
      case 47:
      case 48:
      case 49:
      case 50:
      case 51: {
        std::uint64_t address = 0;
        // A field that does not parse adds 0 to the mix.
        ParseNumber(token, p, &address);
        if (field == 26) startCode = address;
        if (field == 28) startStack = address;
        // The field number is added after each step, so the same address in two different fields
        // changes the mark differently.
        imageMark = (imageMark ^ address) * 0x100000001B3u + static_cast<std::uint64_t>(field);
        break;
      }
      default:
        break;
    }
    // A newline ends the line, even before lastField is reached.
    if (p < end && *p == '\n') break;
  }
  // Fewer than 22 fields means starttime was never read.
  if (!parsed || field < 22) {
    errno = EINVAL;
    return false;
  }
  stat->parentPid = static_cast<DWORD>(parent);
  stat->threadCount = static_cast<DWORD>(threads);
  stat->userTicks = user;
  stat->kernelTicks = kernel;
  stat->startTicks = start;
  stat->exitStatus = exitStatusShown ? static_cast<int>(exitStatus) : -1;
  // Hidden addresses read as 0, so a zero startcode or startstack leaves the mark at 0.
  stat->imageMark = startCode != 0 && startStack != 0 && imageMark != 0 ? imageMark : 0;
  return true;
}

bool ReadProcStat(int procFolder, DWORD pid, ProcStat* stat) {
  char name[32];
  ProcFileName(name, sizeof name, pid, "stat");
  int file = OpenAtProc(procFolder, name);
  if (file < 0) return false;
  // The line is a few hundred bytes; a command name is at most 64.
  char text[1024];
  ssize_t length;
  do {
    length = read(file, text, sizeof text);
  } while (length < 0 && errno == EINTR);
  // errno is saved here because close may overwrite it.
  int readError = errno;
  close(file);
  if (length <= 0) {
    errno = length < 0 ? readError : ESRCH;  // an empty file: the process is gone
    return false;
  }
  return ParseProcStat(text, static_cast<std::size_t>(length), stat);
}

long ReadExecutablePath(int procFolder, DWORD pid, char* path, std::size_t size) {
  char name[32];
  ProcFileName(name, sizeof name, pid, "exe");
  ssize_t length;
  if (procFolder != AT_FDCWD) {
    // Passing size - 1 leaves room for the terminator that readlink does not write.
    length = readlinkat(procFolder, name, path, size - 1);
  } else {
    char full[64];
    std::snprintf(full, sizeof full, "/proc/%s", name);
    length = readlink(full, path, size - 1);
  }
  if (length < 0) return -1;
  path[length] = 0;
  static const char deletedMark[] = " (deleted)";
  const std::size_t markLength = sizeof deletedMark - 1;
  // A link that is only " (deleted)" is longer than nothing but not than the mark, so it is kept
  // as it is.
  if (static_cast<std::size_t>(length) > markLength &&
      std::memcmp(path + length - markLength, deletedMark, markLength) == 0) {
    length -= static_cast<ssize_t>(markLength);
    path[length] = 0;
  }
  return static_cast<long>(length);
}

const char* PathBaseName(const char* path) {
  // A path with no slash is its own base name.
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}
