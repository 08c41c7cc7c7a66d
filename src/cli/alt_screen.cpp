#include "cli/alt_screen.hpp"

#include <cstddef>
#include <cstdint>

#include "shared/byte_block/byte_block.hpp"

namespace cli::attach {

namespace {

constexpr char esc = 0x1b;

bool is_parameter_byte(char c) {
  return (c >= '0' && c <= '9') || c == ';';
}

bool is_alt_screen_mode(std::string_view parameter) {
  // As the journal reads a mode: at most five digits, at most 65535.
  if (parameter.empty() || parameter.size() > 5) return false;
  std::uint32_t value = 0;
  for (const char c : parameter) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value == 47 || value == 1047 || value == 1049;
}

// Whether the sequence at `i` may change the screen: ESC c, ESC [ ?, ESC [ !.
bool may_change(std::string_view text, std::size_t i) {
  if (text[i] != esc || i + 1 >= text.size()) return false;
  if (text[i + 1] == 'c') return true;
  return text[i + 1] == '[' && i + 2 < text.size() && (text[i + 2] == '?' || text[i + 2] == '!');
}

}  // namespace

void AltScreen::apply(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  if (text[i + 1] == 'c') {
    on_ = false;
    return;
  }
  if (text[i + 2] == '!') {
    if (i + 3 < n && text[i + 3] == 'p') on_ = false;
    return;
  }
  std::size_t end = i + 3;
  while (end < n && is_parameter_byte(text[end])) ++end;
  if (end >= n || (text[end] != 'h' && text[end] != 'l')) return;
  const bool set = text[end] == 'h';
  std::string_view parameters = text.substr(i + 3, end - (i + 3));
  for (;;) {
    const std::size_t semicolon = parameters.find(';');
    if (is_alt_screen_mode(parameters.substr(0, semicolon))) on_ = set;
    if (semicolon == std::string_view::npos) return;
    parameters.remove_prefix(semicolon + 1);
  }
}

void AltScreen::record(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each block of sixteen starting places is tested at once: an ESC whose
  // next byte is 'c', or '[' with '?' or '!' after it. A parameter run has
  // no ESC in it, so a sequence is met at its own ESC whatever precedes it.
  using byte_block::Block;
  for (; n - i >= Block::size + 2; i += Block::size) {
    const char* at = text.data() + i;
    const Block second(at + 1);
    const Block third(at + 2);
    unsigned hits = Block(at).equal(esc) &
                    (second.equal('c') | (second.equal('[') & third.equal_any('?', '!')));
    for (; hits != 0; hits &= hits - 1) apply(text, i + byte_block::first_bit(hits));
  }
#endif
  for (; i < n; ++i) {
    if (may_change(text, i)) apply(text, i);
  }
}

}  // namespace cli::attach
