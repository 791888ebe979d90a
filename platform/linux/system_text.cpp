// FormatMessageW for the codes this backend sets, in the words Windows uses
// for them, so that the log's error notes read the same on every target.
#include <cstring>

#include "common/utf8.h"
#include "platform/console_services.h"
#include "platform/linux/errors.h"

namespace {

struct SystemMessage {
  DWORD code;
  const char* text;
};

const SystemMessage systemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_WRITE_PROTECT, "The media is write protected.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_HANDLE_EOF, "Reached the end of the file.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, "The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_BROKEN_PIPE, "The pipe has been ended.\r\n"},
    {ERROR_DISK_FULL, "There is not enough space on the disk.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty.\r\n"},
    {ERROR_BUSY, "The requested resource is in use.\r\n"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long.\r\n"},
    {ERROR_PARTIAL_COPY,
     "Only part of a ReadProcessMemory or WriteProcessMemory request was completed.\r\n"},
};

}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size,
                     va_list*) {
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const SystemMessage& message : systemMessages) {
    if (message.code != messageId) continue;
    std::size_t length = Utf8ToUtf16(message.text, nullptr, 0);
    if (length >= size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    Utf8ToUtf16(message.text, buffer, size);
    return static_cast<DWORD>(length);
  }
  // A code without text here: the caller writes its note without one.
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

// WideCharToMultiByte for the "ANSI code page", which here is UTF-8: the
// program never changes the locale, and UTF-8 is what terminals and files
// on this system expect.
int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideCount, LPSTR narrow,
                        int narrowSize, LPCSTR, BOOL* usedDefault) {
  // Only terminated text (a count of -1) is asked for by the program.
  if ((codePage != CP_ACP && codePage != CP_UTF8) || wide == nullptr || wideCount != -1 ||
      narrowSize < 0 || (narrowSize > 0 && narrow == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefault != nullptr) *usedDefault = FALSE;              // UTF-8 represents every character
  const std::size_t needed = Utf16ToUtf8(wide, nullptr, 0) + 1;  // the terminator counts
  if (narrowSize == 0) return static_cast<int>(needed);
  if (static_cast<std::size_t>(narrowSize) < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  Utf16ToUtf8(wide, narrow, needed);
  return static_cast<int>(needed);
}
