// Gives the allocator's free pages back after a spike, whatever freed them.
// The client queues and bursts of connections hand memory back as they end,
// but much of a spike is freed later and elsewhere (a session's buffers as
// it closes, replays built for many clients, a flood's chunks), and glibc
// keeps freed pages in its arenas for the life of the process: a host that
// held 450 MiB for a minute would stay at four times its resting size with
// a quarter of that in use. A look at the arenas' free bytes every
// `period` costs a walk of their free lists; a trim runs only when a good
// part of what the arenas hold is free.
#pragma once

#include <chrono>
#include <cstddef>

namespace remote {

struct HeapFigures {
  std::size_t held_bytes = 0;  // taken from the system by the arenas
  std::size_t free_bytes = 0;  // of those, free in the arenas' lists
};

// Less free than this is an ordinary day's churn, not worth a trim.
inline constexpr std::size_t heap_return_min_free = 32 * 1024 * 1024;
// Long enough that the look costs nothing, short enough that a spike's
// memory is back well within a minute of its end.
inline constexpr std::chrono::seconds heap_return_period{20};

// A trim is worth its cost when at least `heap_return_min_free` is free and
// that is at least a quarter of what the arenas hold.
bool worth_trimming(HeapFigures figures);

// The allocator's figures now, summed over every arena.
HeapFigures heap_figures();

// Looks every `heap_return_period` on the host's runtime and trims on its
// blocking pool when `worth_trimming`; for the life of the process. Once per
// process, any thread.
void start_heap_return();

}  // namespace remote
