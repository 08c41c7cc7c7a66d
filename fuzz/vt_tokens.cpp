// Feeds arbitrary program output to the tokenizer of terminal output, cut
// into pieces whose sizes the first bytes choose, and checks its tokens
// against a reading of the whole text written apart from it: the same
// tokens (text runs and string pieces joined), positions that agree with
// the bytes, and every byte counted once; read whole chunks at a time and
// one token at a time alike. The text held whole is also walked a token at
// a time with the ground reading, the tokenizer taking what it leaves, in
// the tokenizer's own reading and in the replay compaction's (the format
// effectors as controls), each against the reference read the same way.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "shared/vt_tokens/reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t step_a = data[0];
  const std::uint8_t step_b = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::vector<std::size_t> cuts;
  for (std::size_t at = 0, turn = 0;; ++turn) {
    at += 1 + (turn % 2 == 0 ? step_a : step_b) % 17;
    if (at >= text.size()) break;
    cuts.push_back(at);
  }
  const auto expected = vt_tokens::testing::reference(text);
  for (const std::vector<std::size_t>& cut : {std::vector<std::size_t>{}, cuts}) {
    for (const bool pull : {false, true}) {
      bool consistent = false;
      const auto tokens = vt_tokens::testing::tokenized(text, cut, nullptr, &consistent, pull);
      if (!consistent) std::abort();
      if (!(tokens == expected)) std::abort();
    }
  }
  constexpr vt_tokens::Reading compaction{
      .effectors_are_controls = true, .max_intermediates = 1, .note_wide = true};
  bool consistent = false;
  if (!(vt_tokens::testing::pulled<vt_tokens::Reading{}>(text, &consistent) == expected) ||
      !consistent) {
    std::abort();
  }
  if (!(vt_tokens::testing::pulled<compaction>(text, &consistent) ==
        vt_tokens::testing::reference(text, true)) ||
      !consistent) {
    std::abort();
  }
  return 0;
}
