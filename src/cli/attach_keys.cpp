/*
 * Splits each read of typed bytes into keys and keeps the client's own commands apart from the
 * session's input. decode goes front to back, trying csi_key first and otherwise taking one byte
 * as a key; either way the key becomes a Command. The state kept between calls is the caller's
 * pending prefix, held back until the next key shows whether it began a command or has to be
 * passed on.
 */
#include "cli/attach_keys.hpp"

#include <charconv>
#include <vector>

namespace cli::attach::keys {
namespace {

// The command of a character value, as a key report names it.
Command command_of_char(std::uint32_t code) {
  // Past Unicode's end, or a surrogate: no character. decode passes none and other on alike.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return Command::none;
  if (code == 'd') return Command::detach;
  if (code == 's') return Command::send;
  return Command::other;
}

Command command_of_byte(unsigned char byte) {
  if (byte == 0x1c)  // Ctrl+\ as a plain byte
    return Command::prefix;
  // 0x04 and 0x13 are Ctrl+D and Ctrl+S, so the second key also works with Ctrl still held.
  if (byte == 0x04 || byte == 'd') return Command::detach;
  if (byte == 0x13 || byte == 's') return Command::send;
  if (byte >= 0x21 && byte <= 0x7e) return Command::other;
  return Command::none;
}

// A number of a key report; empty or unreadable counts as 1.
std::uint32_t number_of(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // 1 is also the modifier value for no modifier: ESC[100;u gives 100 and 1, a plain d.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 1;
  return value;
}

}  // namespace

std::optional<Key> csi_key(std::string_view bytes) {
  if (bytes.size() < 3 || bytes[0] != '\x1b' || bytes[1] != '[') return std::nullopt;
  std::size_t at = 2;
  while (at < bytes.size() && ((bytes[at] >= '0' && bytes[at] <= '9') || bytes[at] == ';')) ++at;
  if (at == bytes.size()) return std::nullopt;
  const char final_byte = bytes[at];
  if (final_byte != 'u' && final_byte != '~') return std::nullopt;
  std::vector<std::uint32_t> numbers;
  std::string_view body = bytes.substr(2, at - 2);
  for (;;) {
    const auto semi = body.find(';');
    numbers.push_back(number_of(body.substr(0, semi)));
    if (semi == std::string_view::npos) break;
    body.remove_prefix(semi + 1);
  }
  Key key{at + 1, Command::none};
  std::optional<std::uint32_t> code, modifier;
  if (final_byte == 'u') {
    if (numbers.size() == 1) {
      key.command = command_of_char(numbers[0]);
      return key;
    }
    code = numbers[0];
    modifier = numbers[1];
  } else {
    // ESC[3~ (Delete) is refused here and goes on byte by byte; ESC[27;5;92~ gives modifier 5 and
    // code 92, the prefix.
    if (numbers.size() != 3 || numbers[0] != 27) return std::nullopt;
    modifier = numbers[1];
    code = numbers[2];
  }
  if (*modifier == 1) {
    key.command = command_of_char(*code);
  } else if (*modifier == 5) {
    if (*code == '\\') key.command = Command::prefix;
    if (*code == 'd') key.command = Command::detach;
    if (*code == 's') key.command = Command::send;
  }
  return key;
}

Decoded decode(std::string_view bytes, std::optional<std::string>& pending) {
  Decoded decoded;
  while (!bytes.empty()) {
    Key key;
    if (auto report = csi_key(bytes)) {
      key = *report;
    } else {
      key = {1, command_of_byte(static_cast<unsigned char>(bytes[0]))};
    }
    const std::string_view raw = bytes.substr(0, key.length);
    bytes.remove_prefix(key.length);
    if (!pending) {
      if (key.command == Command::prefix) {
        // Copied, since the view ends with this read.
        pending.emplace(raw);
      } else {
        decoded.input += raw;
      }
      continue;
    }
    if (key.command == Command::detach || key.command == Command::send) {
      pending.reset();
      decoded.action = key.command == Command::detach ? Action::detach : Action::send;
      // The prefix and whatever follows the command in this read are dropped; input typed before
      // it is still returned.
      return decoded;
    }
    decoded.input += *pending;
    // A prefix typed twice reaches the session once.
    if (key.command != Command::prefix) decoded.input += raw;
    pending.reset();
  }
  return decoded;
}

}  // namespace cli::attach::keys
