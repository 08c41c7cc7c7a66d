// The operating system's name of a thread: what `ps -L`, `top -H` and a
// debugger show. Linux keeps at most 15 bytes of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::posix {

inline constexpr std::size_t thread_name_limit = 15;

// `name` cut to the limit, every byte that is not a letter, a digit, '-',
// '_' or '.' turned into '_', so a name built from outside text reads as one
// word in a process listing.
std::string thread_name(std::string_view name);

// Names the calling thread `thread_name(name)`; a failure leaves the old name.
void name_this_thread(std::string_view name);

}  // namespace platform::posix
