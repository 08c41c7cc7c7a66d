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

// Less free than this is an ordinary day's churn, not worth a trim. Low
// enough for what a flood of connections leaves: a few MiB, freed after the
// trim its burst asked for, by the connections that were still open then.
inline constexpr std::size_t heap_return_min_free = 4 * 1024 * 1024;
// Long enough that the look costs nothing, short enough that a spike's
// memory is back well within a minute of its end.
inline constexpr std::chrono::seconds heap_return_period{20};

// A trim is worth its cost when at least `heap_return_min_free` is free and
// that is at least a quarter of what the arenas hold.
bool worth_trimming(HeapFigures figures);

// The allocator's figures now, summed over every arena.
HeapFigures heap_figures();

// Most allocator arenas the host's threads share. glibc gives a thread that
// finds the arenas busy one of its own, up to eight per processor, and
// keeps each for the life of the process. A flood of connections spreads
// its short-lived memory over every runtime worker's arena, among records
// that stay (the reactor keeps one per socket ever open at once, for
// reuse), and a trim cannot give back a page that holds one of them: the
// fewer arenas, the fewer such pages. The threads' own caches still serve
// most small allocations without the arena's lock.
inline constexpr int heap_arena_limit = 2;

// Caps the allocator at `heap_arena_limit` arenas. Once per process, at its
// start, before a second thread allocates.
void limit_heap_arenas();

// Looks every `heap_return_period` on the host's runtime and trims on its
// blocking pool when `worth_trimming`; for the life of the process. Once per
// process, any thread.
void start_heap_return();

}  // namespace remote
