// A parsed Value as a value tree, for callers that read JSON through the
// tree but want the record codec's faster reading of long texts. A key
// repeated in an object keeps its last value, as the tree's own parser does.
#pragma once

#include <nlohmann/json.hpp>

#include "shared/codec/value.hpp"

namespace codec {

// Moves the texts out of `value`.
nlohmann::json tree_of(Value&& value);

}  // namespace codec
