// What attribute and input-mode sequences change, as bit sets of groups, so
// that a change overridden by a later one can be recognised and dropped.
#pragma once

#include <cstdint>
#include <string_view>

namespace replay_compact::classify {

// Attribute groups an SGR sequence sets and touches. The two are the same
// union except for oversized sequences, which set nothing and touch all.
struct Attributes {
  std::uint32_t sets = 0;
  std::uint32_t touches = 0;
};

inline constexpr std::uint32_t all_attributes = 0xffff;

// The groups of the parameter bytes of CSI ... m (colon sub-parameters
// allowed).
Attributes sgr(std::string_view params);

// The group bit of a DEC private mode that changes how input is reported;
// 0 for modes that are not classified.
std::uint16_t mode_group(std::uint32_t mode);

// The group of CSI > 4 ; Pv m, the one keyboard-reporting change kept apart
// from the DEC private modes.
inline constexpr std::uint16_t modify_other_keys = 64;

}  // namespace replay_compact::classify
