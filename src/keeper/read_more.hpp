// A session reader's gathering: after one read of the terminal, more reads
// while it keeps handing over full buffers, so a flood leaves the keeper in
// frames of the reader's whole block rather than of what the terminal's
// 4 KiB line buffer gives at a time. Every frame costs each hop after it a
// wake-up and a queue operation; a quarter as many frames is a quarter as
// many of those.
//
// Only a read that took a full line buffer is followed by another: a shorter
// one means the terminal was drained, so an echo or a prompt costs no extra
// read. The terminal is non-blocking; a later read that finds nothing, fails
// or meets the end just ends the gathering, and the reader's next read sees
// that again on its own.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace keeper {

// The most a pseudo-terminal hands over in one read: its line buffer of
// 4096 bytes but one, as Linux reads it.
inline constexpr std::size_t full_terminal_read = 4095;

// `read(char*, std::size_t) -> ssize_t` sets errno as read(2) does. The
// buffer holds `got` bytes of a first read, `got` > 0; the bytes read after
// them follow them. Returns how many the buffer holds, at most `size`.
template <class Read>
std::size_t read_more(Read&& read, char* buffer, std::size_t size, std::size_t got) {
  std::size_t last = got;
  while (last >= full_terminal_read && got < size) {
    const ssize_t n = read(buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    last = static_cast<std::size_t>(n);
    got += last;
  }
  return got;
}

}  // namespace keeper
