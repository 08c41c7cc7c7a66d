// The kitty keyboard protocol's flags of one screen: a stack of pushed flag
// values and the flags in force, as the output's CSI > u, CSI < u and CSI = u
// sequences leave them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace journal_modes {

class KittyKeyboard {
 public:
  // Terminals keep a bounded stack; the oldest entry goes when it is full.
  static constexpr std::size_t max_stack = 16;

  // Applies one sequence: `introducer` is '>' (push), '<' (pop) or '='
  // (set), `run` the digits and semicolons between it and the final 'u'.
  void absorb(char introducer, std::string_view run);

  // Appends the escape text that re-creates this stack and these flags on a
  // fresh terminal; nothing for an empty stack with flags 0.
  void render(std::string& out) const;

  std::vector<std::uint32_t> stack;  // oldest first, at most max_stack
  std::uint32_t flags = 0;

  friend bool operator==(const KittyKeyboard&, const KittyKeyboard&) = default;
};

}  // namespace journal_modes
