// The mouse-reporting, focus-reporting and bracketed-paste modes whose
// repeats the stream optimiser may drop, and the small map that remembers
// their state. Programs re-send these modes on every redraw; the map holds
// only those eleven, so it is two bit sets rather than a tree or hash.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace stream_opt {

// The DEC private modes the optimiser watches. Any other mode in a mode change
// makes the optimiser forget what it knows, because it cannot tell what that
// mode does to the others (1049, for one, saves and restores state).
inline constexpr std::array<std::uint32_t, 11> watched_modes{9,    1000, 1001, 1002, 1003, 1004,
                                                             1005, 1006, 1015, 1016, 2004};

// A set of watched modes, one bit per entry of `watched_modes`.
using ModeMask = std::uint16_t;

// The bit of a watched mode, or 0 for a mode that is not watched.
constexpr ModeMask mode_bit(std::uint32_t mode) {
  for (std::size_t i = 0; i < watched_modes.size(); ++i) {
    if (watched_modes[i] == mode) return static_cast<ModeMask>(1u << i);
  }
  return 0;
}

// A map from watched mode to its flag (true: set, false: reset).
class WatchedModes {
 public:
  // The flag recorded for `mode`, if any.
  std::optional<bool> find(std::uint32_t mode) const {
    ModeMask bit = mode_bit(mode);
    if ((known_ & bit) == 0) return std::nullopt;
    return (set_ & bit) != 0;
  }

  // True when every mode of `modes` has an entry equal to `flag`.
  bool holds(ModeMask modes, bool flag) const {
    return (known_ & modes) == modes && (set_ & modes) == (flag ? modes : 0);
  }

  // Records `flag` for every mode of `modes`; other entries stay.
  void record(ModeMask modes, bool flag) {
    known_ |= modes;
    set_ = static_cast<ModeMask>(flag ? (set_ | modes) : (set_ & ~modes));
  }

  void clear() { known_ = set_ = 0; }
  bool empty() const { return known_ == 0; }
  std::size_t size() const { return static_cast<std::size_t>(std::popcount(known_)); }

  friend bool operator==(const WatchedModes&, const WatchedModes&) = default;

 private:
  ModeMask known_ = 0;
  ModeMask set_ = 0;  // only bits also in known_
};

}  // namespace stream_opt
