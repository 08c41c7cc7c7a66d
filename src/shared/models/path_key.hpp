// The text by which two folder paths are compared. Folder names on this
// system are bytes and letter case counts: ~/work and ~/Work are two
// folders. Only trailing separators do not count, so /home/ann/proj/ and
// /home/ann/proj are one folder. Paths are canonical before they are keyed.
#pragma once

#include <string>
#include <string_view>

namespace models {

// The path's bytes with every trailing "/" removed, compared byte for byte.
// The root folder gives the empty key.
std::string path_key(std::string_view raw);

}  // namespace models
