// Files as the log's save uses them, symbolic links planted in the way,
// and the error codes a failed call leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/console_services.h"
#include "platform/process_services.h"
#include "test_support.h"

namespace {

// Folder gives two spellings of a path inside the temporary folder: Name is the UTF-16 form that
// the W calls take, and Path is the narrow form used for POSIX calls and streams.
struct Folder : TemporaryFolder {
  std::u16string Name(const std::string& file) const { return Wide(path + "/" + file); }
  std::string Path(const std::string& file) const { return path + "/" + file; }
};

// W reinterprets the buffer of the u16string as LPCWSTR. A temporary argument lives until the end
// of the full expression, so W(folder.Name(...)) stays valid for the call it is passed to.
LPCWSTR W(const std::u16string& text) { return reinterpret_cast<LPCWSTR>(text.c_str()); }

// Opens for writing with no sharing. The disposition decides the case: CREATE_ALWAYS makes or
// truncates, CREATE_NEW fails on anything already there, and OPEN_EXISTING is used for /dev/full.
HANDLE Create(const std::u16string& name, DWORD disposition) {
  return CreateFileW(W(name), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

HANDLE OpenForReading(const std::u16string& name) {
  return CreateFileW(W(name), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

std::string Contents(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Checks both that the call succeeded and that every byte went out in one call.
void WriteText(HANDLE file, const std::string& text) {
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  EXPECT_EQ(written, text.size());
}

TEST(Files, CreateWriteFlushAndReplace) {
  Folder folder;
  HANDLE file = Create(folder.Name("a.log"), CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  WriteText(file, "first text");
  EXPECT_TRUE(FlushFileBuffers(file));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(Contents(folder.Path("a.log")), "first text");

  file = Create(folder.Name("a.log"), CREATE_ALWAYS);
  WriteText(file, "new");
  EXPECT_TRUE(CloseHandle(file));
  // The second CREATE_ALWAYS must truncate: if it did not, writing "new" over "first text" would
  // leave "newst text".
  EXPECT_EQ(Contents(folder.Path("a.log")), "new") << "emptied first";

  HANDLE reading = OpenForReading(folder.Name("a.log"));
  EXPECT_NE(reading, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(reading));

  file = Create(folder.Name("b.tmp"), CREATE_NEW);
  WriteText(file, "replacement");
  EXPECT_TRUE(CloseHandle(file));
  // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target, so b.tmp is still in
  // place for the next call.
  EXPECT_FALSE(MoveFileExW(W(folder.Name("b.tmp")), W(folder.Name("a.log")), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(W(folder.Name("b.tmp")), W(folder.Name("a.log")),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(Contents(folder.Path("a.log")), "replacement");
  EXPECT_TRUE(DeleteFileW(W(folder.Name("a.log"))));
  // A non-zero result from access means that the name no longer exists.
  EXPECT_NE(access(folder.Path("a.log").c_str(), F_OK), 0);
}

TEST(Files, SymbolicLinksAreNeverFollowedWhenWriting) {
  Folder folder;
  std::ofstream(folder.Path("target")) << "keep";
  ASSERT_EQ(symlink(folder.Path("target").c_str(), folder.Path("link").c_str()), 0);
  ASSERT_EQ(symlink(folder.Path("nowhere").c_str(), folder.Path("dangling").c_str()), 0);

  for (const char* link : {"link", "dangling"}) {
    // CREATE_NEW reports ERROR_FILE_EXISTS even for the dangling link, whose target is missing, so
    // the link counts as present in its own right.
    EXPECT_EQ(Create(folder.Name(link), CREATE_NEW), INVALID_HANDLE_VALUE) << link;
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS) << link;
    // CREATE_ALWAYS is refused as well, so "target" cannot be truncated through "link".
    EXPECT_EQ(Create(folder.Name(link), CREATE_ALWAYS), INVALID_HANDLE_VALUE) << link;
  }
  EXPECT_EQ(Contents(folder.Path("target")), "keep");
  // If the dangling link had been followed on creation, a file named "nowhere" would now exist.
  EXPECT_NE(access(folder.Path("nowhere").c_str(), F_OK), 0) << "no file made through the link";

  HANDLE file = Create(folder.Name("new"), CREATE_NEW);
  WriteText(file, "moved");
  EXPECT_TRUE(CloseHandle(file));
  // A rename onto a link is allowed, because it replaces the name rather than writing through it.
  EXPECT_TRUE(MoveFileExW(W(folder.Name("new")), W(folder.Name("link")),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  struct stat status;
  // lstat, not stat, so the check sees the entry named "link" itself and not whatever it might
  // point to.
  ASSERT_EQ(lstat(folder.Path("link").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode)) << "the link itself was replaced";
  EXPECT_EQ(Contents(folder.Path("link")), "moved");
  EXPECT_EQ(Contents(folder.Path("target")), "keep");
}

TEST(Files, FailuresLeaveTheWindowsErrorCode) {
  Folder folder;
  struct Case {
    const char* name;
    HANDLE (*open)(const std::u16string&);
    std::u16string path;
    DWORD error;
  };
  const Case cases[] = {
      {"missing file", OpenForReading, folder.Name("missing"), ERROR_FILE_NOT_FOUND},
      {"missing folder", OpenForReading, folder.Name("none/missing"), ERROR_PATH_NOT_FOUND},
      {"a folder", OpenForReading, Wide(folder.path), ERROR_ACCESS_DENIED},
      {"create in missing folder",
       [](const std::u16string& name) { return Create(name, CREATE_ALWAYS); },
       folder.Name("none/new"), ERROR_PATH_NOT_FOUND},
  };
  for (const Case& failure : cases) {
    EXPECT_EQ(failure.open(failure.path), INVALID_HANDLE_VALUE) << failure.name;
    EXPECT_EQ(GetLastError(), failure.error) << failure.name;
  }
  EXPECT_FALSE(DeleteFileW(W(folder.Name("missing"))));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // A full disk, as the kernel's /dev/full reports one.
  HANDLE full = Create(u"/dev/full", OPEN_EXISTING);
  ASSERT_NE(full, INVALID_HANDLE_VALUE);
  // Written is preset to 7 so that the check below shows the failed call setting it back to 0.
  DWORD written = 7;
  EXPECT_FALSE(WriteFile(full, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(CloseHandle(full));
  // Once closed, the same value is refused with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(WriteFile(full, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Files, NamesResolveInTheCurrentDirectory) {
  Folder folder;
  // The previous directory is saved because the current directory belongs to the whole process,
  // and the last step restores it for the tests that follow.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_TRUE(SetCurrentDirectoryW(W(Wide(folder.path))));
  // The relative name resolves against the directory that SetCurrentDirectoryW set, which is the
  // same one access sees through folder.Path.
  HANDLE file = Create(u"here.log", CREATE_NEW);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(access(folder.Path("here.log").c_str(), F_OK), 0);
  EXPECT_FALSE(SetCurrentDirectoryW(W(folder.Name("none"))));
  // A missing directory here gives ERROR_FILE_NOT_FOUND, while a missing folder in a CreateFileW
  // path gave ERROR_PATH_NOT_FOUND in the test above.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
