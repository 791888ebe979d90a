/*
 * Turns the program's UTF-16 names into UTF-8 system paths, failing with a Windows error code when
 * a name is null or too long. GetModuleFileNameW reads the executable's path from /proc/self/exe.
 * SetCurrentDirectoryW converts its name through SystemPathFromWide and then changes directory.
 */
#include "platform/linux/paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/utf8.h"
#include "platform/console_services.h"
#include "platform/linux/errors.h"

bool SystemPathFromWide(LPCWSTR name, char* path, std::size_t size) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The returned length leaves out the terminator, so a result equal to size would leave it no
  // room.
  if (Utf16ToUtf8(name, path, size) >= size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
  if (module != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);  // only the program's own module is known
    return 0;
  }
  char executable[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for the 0 written below.
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length < 0) {
    SetLastErrorFromErrno();
    return 0;
  }
  executable[length] = 0;
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::size_t needed = Utf8ToUtf16(executable, path, size);
  // With size 10 and a 12-character path, needed is 12, so 10 is returned along with the error.
  if (needed >= size) {
    // As Windows: cut and terminated, the full size returned.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return static_cast<DWORD>(needed);
}

BOOL SetCurrentDirectoryW(LPCWSTR name) {
  char path[PATH_MAX];
  if (!SystemPathFromWide(name, path, sizeof path)) return FALSE;
  if (chdir(path) != 0) {
    SetLastError(Win32ErrorForPath(errno, path));
    return FALSE;
  }
  return TRUE;
}
