// Writing a whole buffer to a file descriptor, through signals and short
// writes: the one loop every file writer of the program uses.
#pragma once

#include <string_view>

namespace platform::posix {

// Writes all of `bytes`. False on an error, with errno telling which.
bool write_all(int fd, std::string_view bytes);

}  // namespace platform::posix
