// The text by which two folder paths are compared: letter case and trailing
// separators do not count, so /Users/Ann/Proj/ and /users/ann/proj are one
// folder. The rest of namespace paths lives in src/host/paths.
#pragma once

#include <string>
#include <string_view>

namespace paths {

// The path's raw bytes decoded as UTF-8 (invalid sequences become U+FFFD),
// every "/" turned into "\", every trailing "\" removed, then lower-cased with
// the full Unicode mapping. The root folder gives the empty key.
std::string path_key(std::string_view raw);

}  // namespace paths
