// Helpers for the tests that run real processes: spawning, waiting with a
// deadline, scratch folders and descriptor counts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process_start.h"

// Polls until the condition holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(60));

// A new empty folder under /tmp, removed with its contents by RemoveTree.
std::string MakeScratchFolder();
void RemoveTree(const std::string& path);

// A scratch folder holding a copy of the tolvane binary, so that its logs
// land there rather than in the build folder.
std::string FolderWithProgram();

std::string ReadText(const std::string& path);

// The state letter of /proc/<pid>/stat (R, S, Z...), or '?'.
char ProcessState(pid_t pid);
void WriteText(const std::string& path, const std::string& text);

int OpenDescriptorCount();
std::string OpenDescriptors();  // one "fd -> target" line each

// Runs a shell command and returns what it printed.
std::string Shell(const std::string& command);
