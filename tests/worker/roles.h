// The worker: one small program the tests start to stand for the processes
// Tolvane watches. Its first argument names the role it plays; the rest are
// the role's own. The roles differ by platform (see roles_linux.cpp and
// roles_windows.cpp); each platform lists its roles in WorkerRoles.
#pragma once

#include <cstddef>

struct WorkerRole {
  const char* name;
  // argv[1] is the role's name, its arguments follow.
  int (*run)(int argc, char** argv);
};

extern const WorkerRole WorkerRoles[];
extern const std::size_t WorkerRoleCount;

// The code of a worker started without a role it knows.
constexpr int UnknownRoleCode = 93;
