// Writing a whole buffer to a file descriptor, through signals, short writes
// and a full non-blocking descriptor (a terminal another program made
// non-blocking): the one loop every writer of the program uses.
#pragma once

#include <string_view>

namespace platform::posix {

// Writes all of `bytes`, waiting while the descriptor is full. False on an
// error, with errno telling which.
bool write_all(int fd, std::string_view bytes);

}  // namespace platform::posix
