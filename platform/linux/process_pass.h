// A pass over /proc: the stat line and executable of every process, or of
// the processes of one tree, read once and then kept immutable for the
// snapshot that walks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base_types.h"

constexpr std::uint32_t NoExecutablePath = 0xFFFFFFFFu;

struct PassEntry {
  DWORD pid;
  DWORD parentPid;
  DWORD threadCount;
  std::uint64_t startTicks;  // since boot
  std::uint64_t userTicks;
  std::uint64_t kernelTicks;
  std::uint32_t nameOffset;  // in names: the display name, terminated
  std::uint32_t nameLength;  // in units, without the terminator
  std::uint32_t pathOffset;  // in paths, terminated; NoExecutablePath when unread
  int pathError;             // the errno of the executable's read, when unread
};

struct ProcessPass {
  std::vector<PassEntry> entries;  // in rising PID order once finished
  std::vector<WCHAR> names;
  std::vector<char> paths;
  bool ascending = true;  // entries in rising PID order, as /proc lists them
  // While the pass is built: the pass before, for the paths of zombies.
  std::shared_ptr<const ProcessPass> earlier;
};

// A new pass over every process of /proc; null when /proc cannot be listed
// (errno set).
std::shared_ptr<const ProcessPass> TakeProcessPass(void);

// Building a pass of chosen processes: begin, add each process, finish.
// A process is read as the full pass reads it (stat line and executable);
// AddPassProcess returns its new entry, or null when it has ended or
// cannot be read. The finished pass lists its entries in rising PID order
// and is kept as the pass before the next one.
std::shared_ptr<ProcessPass> BeginProcessPass(void);
const PassEntry* AddPassProcess(ProcessPass& pass, int procFolder, DWORD pid);
std::shared_ptr<const ProcessPass> FinishProcessPass(std::shared_ptr<ProcessPass> pass);

// Takes back the entry AddPassProcess added last.
void DropLastPassProcess(ProcessPass& pass);

// The pass's entry for pid, or null.
const PassEntry* FindPassEntry(const ProcessPass& pass, DWORD pid);

// Whether the pass taken last listed pid with an executable other than
// path: the process it listed has exec'd another program since, or the PID
// names another process now.
bool ListedUnderAnotherExecutable(DWORD pid, const char* path);

// A pass of rootPid and all its descendants, found through the children
// files of /proc; empty when rootPid has ended.
// Null when the kernel has no such files, /proc cannot be opened or rootPid
// is 0 (errno set): the full pass then stands in.
// The files of the processes it met stay open for the next tree pass,
// within half the descriptor limit; they are closed once a read finds the
// process gone or a pass no longer meets it.
std::shared_ptr<const ProcessPass> TakeTreePass(DWORD rootPid);

// The descriptors the tree passes keep open, and the files and folders
// they have opened by path so far.
std::size_t KeptProcessDescriptors(void);
std::uint64_t TreePassPathOpens(void);

// Closes every file the tree passes keep, as the backend's end does.
void ReleaseKeptProcessFiles(void);
