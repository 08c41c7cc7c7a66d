// The one order in which named locks nest. Every name a `Mutex` is given has
// a rank here; a thread may take a lock only while each lock it holds ranks
// lower. Builds with checks on (debug and sanitizer builds) hold every
// thread to it and abort on the first lock taken out of order, naming both;
// release builds neither look up nor check anything.
#pragma once

#include <optional>
#include <span>
#include <string_view>

// Checked in debug builds and in the sanitizer builds, optimised or not.
#if !defined(NDEBUG) || defined(QUORVANE_SANITIZE) || defined(QUORVANE_TSAN)
#define QUORVANE_LOCK_RANKS 1
#else
#define QUORVANE_LOCK_RANKS 0
#endif

namespace locks {

struct RankEntry {
  std::string_view name;
  int rank;
};

// Every named lock, once.
std::span<const RankEntry> rank_table();

// The rank of a lock's name; none for a name the table lacks.
std::optional<int> rank_of(std::string_view name);

}  // namespace locks
