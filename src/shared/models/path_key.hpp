// The text by which two folder paths are compared: letter case and trailing
// separators do not count, so /Users/Ann/Proj/ and /users/ann/proj are one
// folder. Other path helpers live in src/host/paths.
#pragma once

#include <string>
#include <string_view>

namespace models {

// The path's raw bytes decoded as UTF-8 (invalid sequences become U+FFFD),
// every "/" turned into "\", every trailing "\" removed, then lower-cased with
// the full Unicode mapping. The root folder gives the empty key.
std::string path_key(std::string_view raw);

}  // namespace models
