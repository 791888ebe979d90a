// Names the program uses, resolved against the simulated current directory,
// and the program's own path.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "platform/sim/world.h"

namespace {

constexpr DWORD ErrorModuleNotFound = 126;
constexpr DWORD ErrorDirectory = 267;

bool DirectoryExists(const std::string& path) {
  struct stat status;
  // A failed stat counts as "not a directory".
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

namespace sim {

std::string NormalPath(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string ResolveLocked(const World& world, LPCWSTR name) {
  std::string path = ToUtf8(name);
  // An empty name stays empty; SetCurrentDirectoryW turns this into ERROR_PATH_NOT_FOUND.
  if (path.empty()) return path;
  for (char& c : path)
    if (c == '\\') c = '/';
  // Backslashes have already become slashes, and a relative name is joined to the current
  // directory. For example, with current directory "/w", the name "..\x" becomes "/w/../x" and
  // then normalizes to "/x".
  if (path.front() != '/') path = world.currentDirectory + "/" + path;
  return NormalPath(path);
}

bool InRootFolder(const std::string& path) {
  // True only for a direct child of "/": "/tmp" qualifies, "/tmp/a" does not.
  return std::filesystem::path(path).parent_path() == "/";
}

DWORD ErrorFromErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT:
      // ENOENT is split by whether the parent directory exists. If it does, only the file is
      // missing; if not, a folder on the way is missing.
      return DirectoryExists(std::filesystem::path(path).parent_path().string())
                 ? ERROR_FILE_NOT_FOUND
                 : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace sim

DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
  using namespace sim;
  // Only the null module, meaning the program itself, is known.
  if (module != nullptr) {
    SetLastError(ErrorModuleNotFound);
    return 0;
  }
  std::u16string wide;
  {
    std::lock_guard<std::mutex> lock(WorldMutex());
    wide = ToUtf16(ProgramPathLocked(TheWorld()));
  }
  // This check comes after the path is read, so a zero-size or null buffer still fails with
  // nothing copied.
  if (size == 0 || path == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // As Windows does: a cut, terminated path, the full size, and the error.
  if (wide.size() >= size) {
    // For example, with size 5 and an 8-unit path, 4 units are copied plus a terminator, and the
    // function returns 5.
    wide.resize(size - 1);
    wide.copy(path, wide.size());
    path[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  wide.copy(path, wide.size());
  path[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  using namespace sim;
  std::lock_guard<std::mutex> lock(WorldMutex());
  World& world = TheWorld();
  std::string resolved = ResolveLocked(world, path);
  struct stat status;
  if (resolved.empty() || ::stat(resolved.c_str(), &status) != 0) {
    // errno comes from the stat call in the condition just above.
    SetLastError(resolved.empty() ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, resolved));
    return FALSE;
  }
  if (!S_ISDIR(status.st_mode)) {
    SetLastError(ErrorDirectory);
    return FALSE;
  }
  // The directory is stored absolute and normalized, so later ResolveLocked calls join relative
  // names onto it.
  world.currentDirectory = resolved;
  return TRUE;
}
