// Starting a real program as this test's child, and collecting what it
// prints and how it ended: shared by every suite that runs real processes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starts a program (no shell) and returns its PID, or -1; stdin and stdout
// are pipes when the pointers are given, and workingDir, when not empty, is
// its current directory.
pid_t StartProgram(const std::vector<std::string>& argv, int* stdinWrite = nullptr,
                   int* stdoutRead = nullptr, const std::string& workingDir = "");

// Reads everything from a descriptor until end of file, then closes it.
std::string ReadAll(int fd);

// Exit code, or 128 + N for a death by signal N.
int WaitExitCode(pid_t pid);

// Runs a program in workingDir with its input closed, and returns its exit
// code (as WaitExitCode); what it printed goes to output.
int RunProgram(const std::vector<std::string>& argv, const std::string& workingDir,
               std::string* output);
