/*
 * Runs the role whose name matches the first argument, passing it argc and argv whole.
 */
#include <cstring>

#include "tests/worker/roles.h"

int main(int argc, char** argv) {
  // Without a role name, or with an unknown one, the worker ends with UnknownRoleCode.
  if (argc < 2) return UnknownRoleCode;
  for (std::size_t i = 0; i < WorkerRoleCount; ++i)
    if (std::strcmp(argv[1], WorkerRoles[i].name) == 0) return WorkerRoles[i].run(argc, argv);
  return UnknownRoleCode;
}
