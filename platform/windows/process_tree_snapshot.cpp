// The snapshot for a walk of a process tree. Toolhelp has no snapshot of
// one tree, and its full snapshot costs little next to the walk, so the
// tree's walk reads the full one.
#include "platform/process_services.h"

HANDLE CreateProcessTreeSnapshot(DWORD) { return CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0); }
