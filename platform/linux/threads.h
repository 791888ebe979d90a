// Threads: the program's own (CreateThread) and the backend's helpers.
#pragma once

#include <cstddef>

#include "platform/base_types.h"

// Waits for a thread handle's thread to end: WAIT_OBJECT_0 or WAIT_TIMEOUT.
DWORD WaitForThreadObject(void* thread, DWORD milliseconds);

// A detached thread with a small stack and every signal blocked, so that
// stop signals reach the main thread and cut its sleep short.
bool StartBackendThread(void* (*routine)(void*), void* argument);

// The stack a thread gets: the larger of what was asked for and the
// backend's own floor, but never below the smallest stack the system
// accepts (which pages larger than 4 KiB can push above 64 KiB), in whole
// pages.
std::size_t ChooseStackSize(std::size_t requested, std::size_t floor, std::size_t page,
                            std::size_t systemMinimum);
std::size_t ThreadStackSize(SIZE_T requested);
