// What the keys typed into an attached session mean to the attach client:
// Ctrl+\ is a prefix, and the key after it may detach (d) or send the
// session to the desktop application (s); every other key goes to the
// session. Keyboards that report keys as escape sequences (the "CSI u" and
// "CSI 27;m;c~" forms) are understood too. Sans-I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cli::attach::keys {

// A key's meaning to the attach client.
enum class Command : unsigned char { none, prefix, detach, send, other };

struct Key {
  std::size_t length = 0;  // bytes of the key at the front
  Command command = Command::none;
};

// A key report at the front of `bytes` (ESC "[" digits and ";" then "u" or
// "~"), or none when the bytes are no such report.
std::optional<Key> csi_key(std::string_view bytes);

enum class Action : unsigned char { none, detach, send };

struct Decoded {
  std::string input;  // bytes to send to the session
  Action action = Action::none;
};

// Decodes one read of standard input. `pending` holds the bytes of a prefix
// typed but not yet resolved; it is updated for the next read.
Decoded decode(std::string_view bytes, std::optional<std::string>& pending);

}  // namespace cli::attach::keys
