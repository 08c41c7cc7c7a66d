// Whether a process is still alive, and waiting for one to go: how a live
// server is told from a dead one and an owner is awaited while it steps aside.
#pragma once

#include <chrono>
#include <cstdint>

namespace security::imp {

// False for ids below 1, for a finished child of this process (which is
// reaped), for an id no process has, and for a zombie that only waits for its
// parent; true for a process of another user that exists. Never fails.
bool process_alive(std::int32_t pid);

// True once the process is gone, false when the time-out passes first.
// Polls every 25 ms on the calling thread: never call it on an async worker.
bool wait_for_exit(std::int32_t pid, std::chrono::milliseconds timeout);

}  // namespace security::imp
