// Where a desktop operation runs, and what it ends with.
#pragma once

#include <cstdint>

#include "shared/base/result.hpp"
#include "shared/codec/json_tree.hpp"

namespace desktop_ops {

enum class Lane : std::uint8_t {
  // On the "desktop-ops" thread, one at a time in arrival order: typing,
  // sizes and everything quick.
  inline_lane = 0,
  // On the runtime's blocking pool, in parallel: whatever may wait long.
  blocking = 1,
  // A name no group knows; run inline, where it fails.
  unknown = 2,
};

// The answer's value (null for an operation without a result), or the
// error text the window shows. Held through the tree's owning wrapper, so
// the operations that only hand records on do not compile the JSON library.
using Outcome = base::Result<codec::JsonTree>;

}  // namespace desktop_ops
