// Whether paths a window shows (links in terminal output) name something on
// disk. A path on a hung network mount can hold a `stat` for minutes, so
// this runs on the blocking pool, never behind typing; one look runs at a
// time, and a second one while it hangs answers every path false instead of
// piling up threads that all hang the same way.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace desktop_ops::path_exists {

// At most this many paths of one call are looked at (and answered).
inline constexpr std::size_t max_paths = 256;

class Checker {
 public:
  // Whether the file system has an entry at the path, links followed; any
  // error counts as no.
  using Stat = std::function<bool(const std::string& path)>;

  Checker();
  explicit Checker(Stat stat);

  // One flag per path, in order, for the first max_paths: false for empty
  // or blank paths, else `stat` of the path with a leading "~" expanded.
  std::vector<bool> exist(const std::vector<std::string>& paths);

 private:
  Stat stat_;
  std::atomic<bool> busy_{false};
};

// ::stat, which cannot throw: any error (a name too long, no permission, a
// broken link) is false.
bool stat_exists(const std::string& path);

}  // namespace desktop_ops::path_exists
