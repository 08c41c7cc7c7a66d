/*
 * Tells which of a list of paths name something on disk, walking one list at a time: an atomic
 * flag turns a second caller away at once instead of letting it wait.
 */
#include "host/desktop_ops/path_exists.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "shared/path_utils/path_utils.hpp"

namespace desktop_ops::path_exists {

namespace {

// True for an empty path as well, since all_of holds for an empty range.
bool blank(const std::string& path) {
  return std::all_of(path.begin(), path.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

}  // namespace

bool stat_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

Checker::Checker() : Checker(stat_exists) {}

Checker::Checker(Stat stat) : stat_(std::move(stat)) {}

std::vector<bool> Checker::exist(const std::vector<std::string>& paths) {
  const std::size_t count = std::min(paths.size(), max_paths);
  std::vector<bool> flags(count, false);
  if (busy_.exchange(true)) return flags;
  // Clears the flag on each way out, also when stat_ throws; left set, it would make later calls
  // answer all false.
  struct Release {
    std::atomic<bool>& busy;
    ~Release() { busy.store(false); }
  } release{busy_};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& path = paths[i];
    // A C string ends at its first NUL, so "/tmp" followed by NUL and "x" would be looked up as
    // "/tmp"; such a path stays false.
    if (blank(path) || path.find('\0') != std::string::npos) continue;
    flags[i] = stat_(path_utils::expand_home(path));
  }
  return flags;
}

}  // namespace desktop_ops::path_exists
