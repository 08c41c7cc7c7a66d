/*
 * Folds keyboard flag sequences into one screen's net state and writes that state back as escape
 * text. Each push, pop or set updates the saved values and the flags in force; rendering turns
 * them into one set followed by pushes, so a fresh terminal ends with the same stack.
 */
#include "shared/journal_modes/kitty_keyboard.hpp"

#include <algorithm>

namespace journal_modes {

namespace {

// One semicolon-separated piece as an unsigned 32-bit number; anything that
// does not parse (empty, or too large) counts as 0.
std::uint32_t piece_value(std::string_view piece) {
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps the 64-bit value from wrapping, however long the run is.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

void KittyKeyboard::absorb(char introducer, std::string_view run) {
  std::size_t semicolon = run.find(';');
  std::uint32_t value = piece_value(run.substr(0, semicolon));
  switch (introducer) {
    case '>':
      if (stack.size() >= max_stack) stack.erase(stack.begin());
      stack.push_back(flags);
      flags = value;
      break;
    case '<':
      // A missing or zero count pops one entry. The empty check inside ends a huge count early.
      for (std::uint32_t i = 0; i < std::max<std::uint32_t>(value, 1); ++i) {
        if (stack.empty()) {
          flags = 0;
          break;
        }
        flags = stack.back();
        stack.pop_back();
      }
      // Taking the last entry also clears the flags: stack [5] with flags 7, popped once, ends at
      // 0, not 5.
      if (stack.empty()) flags = 0;
      break;
    case '=': {
      std::uint32_t mode = 1;
      if (semicolon != std::string_view::npos) {
        std::string_view rest = run.substr(semicolon + 1);
        mode = piece_value(rest.substr(0, rest.find(';')));
        if (mode == 0) mode = 1;
      }
      if (mode == 1) flags = value;
      if (mode == 2) flags |= value;
      if (mode == 3) flags &= ~value;
      break;
    }
    default:
      break;
  }
}

void KittyKeyboard::render(std::string& out) const {
  if (stack.empty() && flags == 0) return;
  bool first = true;
  auto emit = [&](std::uint32_t value) {
    if (first) {
      first = false;
      if (value != 0) out += "\x1b[=" + std::to_string(value) + ";1u";
    } else {
      out += "\x1b[>" + std::to_string(value) + "u";
    }
  };
  // Stack [1, 3] with flags 7 gives set 1, push 3, push 7: each push saves the value before it.
  for (std::uint32_t value : stack) emit(value);
  emit(flags);
}

}  // namespace journal_modes
